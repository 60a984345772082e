// Configuration variables: capacities and settings with compiled-in defaults,
// entered in a table with their limits and optionally changed by the
// configuration file before anything is allocated.
#pragma once
#include <cstdio>

struct ConfigVar {
    char name[32];
    int kind;  // 0 int, 1 real
    union { int i; double d; } minimum, maximum;
    void* variable;
};

constexpr int kMaxConfigVars = 32;

// The variables (process-wide; set before start-up allocates anything).
extern int maxtypes;
extern int stack_capacity[11];  // opand opadr optor hashadr idval idtxt frames prefram glbadr glbval glbtxt
extern int locsymnb, glbsymnb;
extern int echo_config;
extern int maxpars;
extern int zqtiffpool, zqtiffiles;

void reset_configuration_defaults();  // for tests: every variable back to its default
void register_config_int(const char* name, int* var, int minimum, int maximum);
void register_config_real(const char* name, double* var, double minimum, double maximum);
void register_configuration_variables();
void register_maxtypes_var();
void register_stack_size_vars();
void register_symbol_table_vars();
void register_maxpars_var();
void register_tiffpool_vars();
int config_var_count();
const ConfigVar* config_var(int i);

// Applies every line of an open configuration file and closes it.
void parse_configuration_file(FILE* f);
