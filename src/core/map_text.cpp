// The text of a Map graph in the language's own notation, built from the
// display names and operator forms of the nodes and the plain arguments.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/map.h"
#include "core/type_indices.h"

unsigned char coordinate_letters = 0;

namespace {

double read_double(const unsigned char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// Appends the text of argument i (nothing when the node has no such argument).
void append_argument(std::string& out, const MapNode* node, int i) {
    if (i < node->argc) argument_text(out, node->args[i], &node->children[i]);
}

std::string text_of_argument(const MapNode* node, int i) {
    std::string s;
    append_argument(s, node, i);
    return s;
}

// With coordinate letters on, a component of m3 or m2 reads x, y, z, u or
// v. Kept out of append_node_text so that its temporaries do not widen every
// level of the recursion.
[[gnu::noinline]] void append_component_text(std::string& out, const MapNode* node) {
    std::string l = text_of_argument(node, 0), r = text_of_argument(node, 1);
    if (l == "m3()" && (r == "0" || r == "1" || r == "2")) {
        out += "xyz"[r[0] - '0'];
    } else if (l == "m2()" && (r == "0" || r == "1")) {
        out += "uv"[r[0] - '0'];
    } else {
        out += "( " + l + " ' " + r + " )";
    }
}

// Appends the node's text to out. Everything is written straight into out,
// so that a deep graph costs neither a copy of its text per level nor much
// stack per level.
void append_node_text(std::string& out, const MapNode* node) {
    if (!node || node->display_name[0] == 0) return;  // unnamed: invisible
    const char* name = node->display_name;
    if (node->operator_form) {
        if (node->argc == 1) {
            out += name;
            append_argument(out, node, 0);
            return;
        }
        if (node->argc == 2) {
            if (coordinate_letters && std::strcmp(name, "'") == 0) {
                append_component_text(out, node);
                return;
            }
            out += "( ";
            append_argument(out, node, 0);
            out += ' ';
            out += name;
            out += ' ';
            append_argument(out, node, 1);
            out += " )";
            return;
        }
        // The conditional Map: condition, then-branch, else-branch.
        out += "( ";
        append_argument(out, node, 0);
        out += " ? ";
        append_argument(out, node, 1);
        out += " : ";
        append_argument(out, node, 2);
        out += " )";
        return;
    }
    if (node->argc > 0) {
        if (std::strcmp(name, "Map") == 0) {  // a constant Map
            append_argument(out, node, 0);
            return;
        }
        out += name;
        out += "( ";
        for (int i = 0; i < node->argc; ++i) {
            if (i > 0) out += ", ";
            append_argument(out, node, i);
        }
        out += " )";
        return;
    }
    if (coordinate_letters && std::strcmp(name, "m1") == 0) {
        out += 't';
        return;
    }
    out += name;
    out += "()";
}

}  // namespace

std::string number_text(double x) {
    char buf[400];
    double f = std::floor(x);
    if (x - f < 1e-05) {
        if (f >= -9223372036854775808.0 && f < 9223372036854775808.0)
            std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(f));
        else
            std::snprintf(buf, sizeof buf, "%.0f", f);  // beyond 64 bits: the exact integer
    } else if (std::isnan(x)) {
        return "nan";  // as the Real printer writes it, whatever the sign bit
    } else {
        std::snprintf(buf, sizeof buf, "%f", x);
    }
    return buf;
}

namespace {

// The text of a plain argument (see argument_text).
[[gnu::noinline]] void plain_argument_text(std::string& out, const ArgSlot& slot) {
    const unsigned char* v = slot.value;
    if (!v) return;
    int t = slot.type;
    if (t == Booltyp) {
        out += *v ? "T " : "F";
    } else if (t == Inttyp) {
        int32_t i;
        std::memcpy(&i, v, sizeof i);
        out += std::to_string(i);
    } else if (t == Realtyp) {
        out += number_text(read_double(v));
    } else if (t == Real2typ || t == Real3typ || t == Real4typ) {
        int n = t == Real2typ ? 2 : t == Real3typ ? 3 : 4;
        out += "real";
        out += static_cast<char>('0' + n);
        out += "( ";
        for (int k = 0; k < n; ++k) {
            if (k > 0) out += ", ";
            out += number_text(read_double(v + 8 * k));
        }
        out += " )";
    }
}

}  // namespace

void argument_text(std::string& out, const ArgSlot& slot, const ChildEntry* child) {
    if (child && child->child)
        append_node_text(out, child->child);
    else
        plain_argument_text(out, slot);
}

void map_text(std::string& out, size_t position, const MapNode* node) {
    if (position >= out.size()) {
        append_node_text(out, node);
        return;
    }
    std::string text;
    append_node_text(text, node);
    out.insert(position, text);
}
