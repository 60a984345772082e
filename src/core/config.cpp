/*
 * Holds the configuration variables with their compiled-in defaults, and a fixed table that binds
 * each registered name to its variable and inclusive limits. parse_configuration_file reads a file
 * line by line, finds each line's key in that table and stores the value only if it parses and
 * lies within the limits; otherwise it prints a message and the variable keeps its value.
 * Registration must come first: a key not yet registered is reported as not recognised.
 * reset_configuration_defaults restores every value and empties the table, so registration has to
 * be run again after it.
 */
#include "core/config.h"

#include <cctype>
#include <cstring>

int maxtypes = 64;
// The order of these eleven capacities matches the names in register_stack_size_vars, and the copy
// in reset_configuration_defaults must keep the same values.
int stack_capacity[11] = {40000, 8000, 8000, 800, 8000, 16000, 18400, 6400, 32000, 96000, 96000};
int locsymnb = 13, glbsymnb = 13;
int echo_config = 0;
int maxpars = 64;
int zqtiffpool = 64, zqtiffiles = 48;

static ConfigVar config_table[kMaxConfigVars];
// Once kMaxConfigVars entries are taken, new_config_entry gives null and any further registration
// is dropped without a message.
static int config_count = 0;

void reset_configuration_defaults() {
    static const int stacks[11] = {40000, 8000, 8000, 800, 8000, 16000, 18400, 6400, 32000, 96000, 96000};
    maxtypes = 64;
    std::memcpy(stack_capacity, stacks, sizeof stacks);
    locsymnb = glbsymnb = 13;
    echo_config = 0;
    maxpars = 64;
    zqtiffpool = 64;
    zqtiffiles = 48;
    config_count = 0;
}

static ConfigVar* new_config_entry(const char* name) {
    if (config_count >= kMaxConfigVars) return nullptr;
    ConfigVar* v = &config_table[config_count++];
    // Zeroing the entry first keeps the name NUL-terminated, since strncpy copies at most 31
    // characters; a longer name is cut to 31.
    std::memset(v, 0, sizeof *v);
    std::strncpy(v->name, name, sizeof v->name - 1);
    return v;
}

void register_config_int(const char* name, int* var, int minimum, int maximum) {
    if (ConfigVar* v = new_config_entry(name)) {
        v->kind = 0;
        v->minimum.i = minimum;
        v->maximum.i = maximum;
        v->variable = var;
    }
}

void register_config_real(const char* name, double* var, double minimum, double maximum) {
    if (ConfigVar* v = new_config_entry(name)) {
        v->kind = 1;
        v->minimum.d = minimum;
        v->maximum.d = maximum;
        v->variable = var;
    }
}

void register_maxtypes_var() { register_config_int("maxtypes", &maxtypes, 8, 100000); }

void register_stack_size_vars() {
    static const char* names[11] = {"opand", "opadr", "optor", "hashadr", "idval", "idtxt",
                                    "frames", "prefram", "glbadr", "glbval", "glbtxt"};
    // The built-ins' names and values go onto idtxt and idval at start-up:
    // below these lowest values they would not all register.
    static const int lowest[11] = {100, 100, 100, 100, 4000, 6000, 100, 100, 100, 100, 100};
    // Each of the eleven capacities may be set from its own lowest value up to 8000000.
    for (int i = 0; i < 11; ++i) register_config_int(names[i], &stack_capacity[i], lowest[i], 8000000);
}

void register_symbol_table_vars() {
    // The depth-1 table holds every built-in name: 2^10 entries at least.
    register_config_int("locsymnb", &locsymnb, 10, 28);
    register_config_int("glbsymnb", &glbsymnb, 8, 28);
}

void register_maxpars_var() { register_config_int("maxpars", &maxpars, 16, 128); }

void register_tiffpool_vars() {
    register_config_int("zqtiffpool", &zqtiffpool, 8, 2048);
    register_config_int("zqtiffiles", &zqtiffiles, 4, 64);
}

void register_configuration_variables() {
    register_maxtypes_var();
    register_stack_size_vars();
    register_symbol_table_vars();
    register_config_int("echo", &echo_config, 0, 1);
    register_maxpars_var();
    register_tiffpool_vars();
}

int config_var_count() { return config_count; }
// Any index outside 0 to config_count - 1 gives null.
const ConfigVar* config_var(int i) { return (i >= 0 && i < config_count) ? &config_table[i] : nullptr; }

static void apply_configuration_line(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    // Only a '#' in the very first column makes the line a comment.
    if (line[0] == '#') return;
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) return;
    char key[32];
    int k = 0;
    // The key ends at whitespace or '=', so "maxtypes=200" and "maxtypes 200" both give the key
    // "maxtypes"; a longer key is cut to 31 characters.
    while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != '=') {
        if (k < 31) key[k++] = *p;
        ++p;
    }
    key[k] = 0;
    // The argument begins at the first digit, '-' or '.' after the key.
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') ++p;
    if (*p == 0) {
        std::printf("configuration file: %s without argument\n", key);
        return;
    }
    ConfigVar* v = nullptr;
    // The first registered entry with this name is taken.
    for (int i = 0; i < config_count; ++i)
        if (std::strcmp(config_table[i].name, key) == 0) { v = &config_table[i]; break; }
    if (!v) {
        std::printf("configuration file: %s not recognised\n", key);
        return;
    }
    if (v->kind == 0) {
        int value;
        // sscanf reads the leading number, so "200abc" stores 200; a lone "-" does not parse.
        if (std::sscanf(p, "%d", &value) != 1) {
            std::printf("configuration file: %s with unrecognisable argument\n", key);
            return;
        }
        // The limits are inclusive: "maxtypes 5" is refused, since its minimum is 8.
        if (value < v->minimum.i || value > v->maximum.i) {
            std::printf("configuration file: %s argument out of limits %d - %d\n", key,
                        v->minimum.i, v->maximum.i);
            return;
        }
        *static_cast<int*>(v->variable) = value;
    } else {
        double value;
        if (std::sscanf(p, "%lf", &value) != 1) {
            std::printf("configuration file: %s with unrecognisable argument\n", key);
            return;
        }
        // Written as a negation so that a NaN, for which both comparisons are false, is refused as
        // out of limits.
        if (!(value >= v->minimum.d && value <= v->maximum.d)) {
            std::printf("configuration file: %s argument out of limits %f - %f\n", key,
                        v->minimum.d, v->maximum.d);
            return;
        }
        *static_cast<double*>(v->variable) = value;
    }
}

void parse_configuration_file(FILE* f) {
    // fgets stores at most 126 characters and the terminating NUL.
    char line[127];  // at most 126 characters a line
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // A line longer than the buffer: the rest of it is not a setting of its own.
        bool partial = n > 0 && line[n - 1] != '\n' && !std::feof(f);
        apply_configuration_line(line);
        if (partial) {
            int c;
            // The remainder of an overlong line is read and discarded up to its newline, so its
            // tail is never taken as a setting.
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
    }
    // The file is closed here, so the caller must not close it again.
    std::fclose(f);
}
