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

std::string text_of_argument(const MapNode* node, int i) {
    std::string s;
    if (i < node->argc) argument_text(s, node->args[i], &node->children[i]);
    return s;
}

std::string node_text(const MapNode* node) {
    std::string out;
    if (!node || node->display_name[0] == 0) return out;  // unnamed: invisible
    const std::string name = node->display_name;
    if (node->operator_form) {
        if (node->argc == 1) return name + text_of_argument(node, 0);
        if (node->argc == 2) {
            std::string l = text_of_argument(node, 0), r = text_of_argument(node, 1);
            if (coordinate_letters && name == "'") {
                if (l == "m3()" && (r == "0" || r == "1" || r == "2")) return std::string(1, "xyz"[r[0] - '0']);
                if (l == "m2()" && (r == "0" || r == "1")) return std::string(1, "uv"[r[0] - '0']);
                return "( " + l + " ' " + r + " )";
            }
            return "( " + l + " " + name + " " + r + " )";
        }
        // The conditional Map: condition, then-branch, else-branch.
        return "( " + text_of_argument(node, 0) + " ? " + text_of_argument(node, 1) + " : " +
               text_of_argument(node, 2) + " )";
    }
    if (node->argc > 0) {
        if (name == "Map") return text_of_argument(node, 0);  // a constant Map
        out = name + "( ";
        for (int i = 0; i < node->argc; ++i) {
            if (i > 0) out += ", ";
            out += text_of_argument(node, i);
        }
        return out + " )";
    }
    if (coordinate_letters && name == "m1") return "t";
    return name + "()";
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
    } else {
        std::snprintf(buf, sizeof buf, "%f", x);
    }
    return buf;
}

void argument_text(std::string& out, const ArgSlot& slot, const ChildEntry* child) {
    if (child && child->child) {
        map_text(out, out.size(), child->child);
        return;
    }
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

void map_text(std::string& out, size_t position, const MapNode* node) {
    std::string text = node_text(node);
    if (position > out.size()) position = out.size();
    out.insert(position, text);
}
