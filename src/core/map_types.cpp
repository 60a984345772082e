// The language types of the Map engine: Map (a handle to a node) and the
// differential operators Diffop, Diffop2, Diffop3 (plain values).
#include <cstdio>
#include <cstring>

#include "core/map.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Maptyp, Diffoptyp, Diffop2typ, Diffop3typ;

namespace {

// The terms of one operator, last first: " d/dt", " d/du", " d/dv",
// " d/dx", " d/dy", " d/dz" by coordinate bit plus component (1 to 6).
void print_terms(const Diffop& d) {
    static const char* const names[] = {" d/dt", " d/du", " d/dv", " d/dx", " d/dy", " d/dz"};
    int count = d.count < 0 ? 0 : d.count > 8 ? 8 : d.count;
    for (int k = count - 1; k >= 0; --k) {
        int sum = d.terms[k].bit + d.terms[k].component;
        if (sum >= 1 && sum <= 6) std::fputs(names[sum - 1], stdout);
    }
}

void print_diffops(const char* title, const unsigned char* value, int n) {
    std::fputs(title, stdout);
    for (int k = 0; k < n; ++k) {
        Diffop d;
        std::memcpy(&d, value + k * sizeof(Diffop), sizeof d);
        if (k > 0) std::fputs("       ", stdout);
        print_terms(d);
        std::fputs("\n", stdout);
    }
}

}  // namespace

void print_map(unsigned char*) { std::fputs("map\n", stdout); }
void print_diffop(unsigned char* value) { print_diffops("diffop", value, 1); }
void print_diffop2(unsigned char* value) { print_diffops("diffop2", value, 2); }
void print_diffop3(unsigned char* value) { print_diffops("diffop3", value, 3); }

void register_map_types() {
    Maptyp = register_type("Map", 8, release_map, print_map, visit_map_value, copy_map_value, false);
    Diffoptyp = register_type("Diffop", sizeof(Diffop), nullptr, print_diffop, nullptr, nullptr, false);
    Diffop2typ = register_type("Diffop2", sizeof(Diffop2), nullptr, print_diffop2, nullptr, nullptr, false);
    Diffop3typ = register_type("Diffop3", sizeof(Diffop3), nullptr, print_diffop3, nullptr, nullptr, false);
}
