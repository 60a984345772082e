// The 2D geometry types: Line2, Transform2, Ctransform2 and Dtransform2, with
// their printers, the two forms of a line, and the conversions that link
// them with each other and with Real3 and Reall2.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/tuple_builtins.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/projective2d.h"
#include "geometry/transform2d.h"
#include "numeric/complex_kernels.h"

// Type indices filled by register_line2_types; deliver passes them as the result type, so
// registration must run before any conversion here is called.
int Line2typ, Transform2typ, Ctransform2typ, Dtransform2typ;

// Starts from a blank value and sets only the diagonal, so every other entry keeps blank's
// contents, then marks the matrix affine.
Transform2 identity_transform2() {
    Transform2 t = blank<Transform2>();
    t.m[0] = t.m[4] = t.m[8] = 1.0;
    t.affine = 1;
    return t;
}

// Builds (a, b, c) = (-dy, dx, dy·px - dx·py), which gives zero at the point; for example, point
// (1, 2) and direction (1, 0) give (0, 1, -2), the line y = 2. form stays 0, so the
// point-direction pair remains primary.
void line2_ensure_implicit(Line2& l) {
    if (l.form != 0) return;
    l.coeffs[0] = -l.direction[1];
    l.coeffs[1] = l.direction[0];
    l.coeffs[2] = l.direction[1] * l.point[0] - l.direction[0] * l.point[1];
    // A unit direction makes (a, b) unit length already, so the flag is copied and normalisation
    // is skipped; otherwise the flag records whether normalize_line_coeffs succeeded.
    l.coeffs_unit = l.direction_unit;
    if (!l.coeffs_unit) l.coeffs_unit = static_cast<uint8_t>(normalize_line_coeffs(l.coeffs));
}

void line2_ensure_pointdir(Line2& l) {
    if (l.form == 0) return;
    // Normalising first makes n equal 1 when it works, so the point -c·(a, b)/n is the foot of the
    // perpendicular; for example, (0, 1, -2) gives direction (1, 0) and point (0, 2).
    if (!l.coeffs_unit) l.coeffs_unit = static_cast<uint8_t>(normalize_line_coeffs(l.coeffs));
    double a = l.coeffs[0], b = l.coeffs[1], c = l.coeffs[2];
    double n = a * a + b * b;
    l.direction[0] = b;
    l.direction[1] = -a;
    l.point[0] = -a * c / n;
    l.point[1] = -b * c / n;
    l.direction_unit = 1;
}

// ---- printers ---------------------------------------------------------------------------

void print_line2(unsigned char* value) {
    // Works on a copy, so the stored line keeps its primary form; row i holds point[i] and
    // direction[i], so the point and the direction print as the two columns.
    Line2 l = load_value<Line2>(value);
    line2_ensure_pointdir(l);
    for (int i = 0; i < 2; i++) {
        const double row[2] = {l.point[i], l.direction[i]};
        print_real_row(row, 2);
    }
}

void print_transform2(unsigned char* value) { print_real_matrix(load_value<Transform2>(value).m, 3); }

void print_ctransform2(unsigned char* value) {
    Ctransform2 t = load_value<Ctransform2>(value);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            // Entry 3·r + c prints on row r as real part, sign and |imaginary| with an i; the
            // first two columns are followed by spacing, and the last one ends the row.
            Complex z = complex_to_cartesian(t.m[3 * r + c]);
            const char* sign = z.im < 0 ? "-" : "+";
            if (c < 2) {
                print_real(z.re, false, true);
                std::fputs(sign, stdout);
                print_real(std::fabs(z.im), false, true);
                std::fputs("i   ", stdout);
            } else {
                print_real(z.re, false, false);
                std::printf(" %s", sign);
                print_real(std::fabs(z.im), false, false);
                std::fputs(" i\n", stdout);
            }
        }
    }
}

void print_dtransform2(unsigned char* value) {
    Dtransform2 t = load_value<Dtransform2>(value);
    // The two factors print one after the other, separated by an empty line.
    print_real_matrix(t.first, 3);
    std::fputs("\n", stdout);
    print_real_matrix(t.second, 3);
}

// ---- conversions ------------------------------------------------------------------------

ZQ_HANDLER(real3_to_line2) {
    Real3 v = load_arg<Real3>(args[0]);
    Line2 l = blank<Line2>();
    // The Real3 becomes the primary implicit form directly; its unit flag decides whether
    // normalisation is still needed.
    l.form = 1;
    l.coeffs[0] = v.x;
    l.coeffs[1] = v.y;
    l.coeffs[2] = v.z;
    l.coeffs_unit = v.unit;
    // Normalisation runs only when the coefficients are not known to be unit, and a failure
    // returns before deliver, so no result is written.
    if (!l.coeffs_unit && !normalize_line_coeffs(l.coeffs)) {
        // No line: never go on with a half-made one.
        if (!node) report_error(ip, 157);
        return;
    }
    deliver(ip, Line2typ, result, l);
}

ZQ_HANDLER(reall2_to_line2) {
    Reall2 v = load_arg<Reall2>(args[0]);
    Line2 l = blank<Line2>();
    l.form = 0;
    l.point[0] = v.base[0];
    l.point[1] = v.base[1];
    l.direction[0] = v.dir[0];
    l.direction[1] = v.dir[1];
    l.direction_unit = v.unit;
    // An unknown-length direction is scaled to unit length, for example (3, 4) becomes (0.6, 0.8);
    // a zero length gives no line.
    if (!l.direction_unit) {
        double len = std::sqrt(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1]);
        if (len == 0.0) {
            if (!node) report_error(ip, 157);
            return;
        }
        l.direction[0] = l.direction[0] / len;
        l.direction[1] = l.direction[1] / len;
    }
    deliver(ip, Line2typ, result, l);
}

ZQ_HANDLER(line2_to_real3) {
    Line2 l = load_arg<Line2>(args[0]);
    // The form is filled in on a local copy, so converting never changes the operand; the result
    // keeps the line's coeffs_unit flag.
    line2_ensure_implicit(l);
    Real3 v = blank<Real3>();
    v.x = l.coeffs[0];
    v.y = l.coeffs[1];
    v.z = l.coeffs[2];
    v.unit = l.coeffs_unit;
    deliver(ip, Real3typ, result, v);
}

ZQ_HANDLER(line2_to_reall2) {
    Line2 l = load_arg<Line2>(args[0]);
    line2_ensure_pointdir(l);
    Reall2 v = blank<Reall2>();
    v.base[0] = l.point[0];
    v.base[1] = l.point[1];
    v.dir[0] = l.direction[0];
    v.dir[1] = l.direction[1];
    v.unit = l.direction_unit;
    deliver(ip, Reall2typ, result, v);
}

ZQ_HANDLER(transform2_to_ctransform2) {
    Transform2 t = load_arg<Transform2>(args[0]);
    Ctransform2 c = blank<Ctransform2>();
    // The operand's affine flag is placed in T2Registers before each t2_ kernel call in this file,
    // and the result carries the same flag.
    T2Registers.affine = t.affine;
    t2_to_complex(c.m, t.m);
    c.affine = t.affine;
    deliver(ip, Ctransform2typ, result, c);
}

ZQ_HANDLER(transform2_to_dtransform2) {
    Transform2 t = load_arg<Transform2>(args[0]);
    Dtransform2 d = blank<Dtransform2>();
    // The matrix becomes the first factor and the identity the second, so the pair's product
    // equals the original matrix.
    std::memcpy(d.first, t.m, sizeof d.first);
    std::memcpy(d.second, identity_transform2().m, sizeof d.second);
    d.affine = t.affine;
    deliver(ip, Dtransform2typ, result, d);
}

ZQ_HANDLER(dtransform2_to_ctransform2) {
    Dtransform2 d = load_arg<Dtransform2>(args[0]);
    double p[9];
    T2Registers.affine = d.affine;
    // The pair is collapsed to its product first, and that product is then converted entry by
    // entry to complex.
    t2_multiply(p, d.first, d.second);
    Ctransform2 c = blank<Ctransform2>();
    t2_to_complex(c.m, p);
    c.affine = d.affine;
    deliver(ip, Ctransform2typ, result, c);
}

ZQ_HANDLER(dtransform2_to_transform2) {
    Dtransform2 d = load_arg<Dtransform2>(args[0]);
    Transform2 t = blank<Transform2>();
    T2Registers.affine = d.affine;
    t2_multiply(t.m, d.first, d.second);
    t.affine = d.affine;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(ctransform2_to_transform2) {
    Ctransform2 c = load_arg<Ctransform2>(args[0]);
    Transform2 t = blank<Transform2>();
    T2Registers.affine = c.affine;
    t2_from_complex(t.m, c.m);
    t.affine = c.affine;
    deliver(ip, Transform2typ, result, t);
}

// add_conversion takes the target type first and the source second; the transform conversions come
// only after all three transform types are registered, so every index they pass is already set.
void register_line2_types() {
    Line2typ = register_type("Line2", sizeof(Line2), nullptr, print_line2, nullptr, nullptr, false);
    add_conversion(Line2typ, Real3typ, real3_to_line2, 1);
    add_conversion(Line2typ, Reall2typ, reall2_to_line2, 0);
    add_conversion(Real3typ, Line2typ, line2_to_real3, 1);
    add_conversion(Reall2typ, Line2typ, line2_to_reall2, 0);
    Transform2typ = register_type("Transform2", sizeof(Transform2), nullptr, print_transform2, nullptr, nullptr, false);
    Ctransform2typ =
        register_type("Ctransform2", sizeof(Ctransform2), nullptr, print_ctransform2, nullptr, nullptr, false);
    Dtransform2typ =
        register_type("Dtransform2", sizeof(Dtransform2), nullptr, print_dtransform2, nullptr, nullptr, false);
    add_conversion(Ctransform2typ, Transform2typ, transform2_to_ctransform2, 1);
    add_conversion(Dtransform2typ, Transform2typ, transform2_to_dtransform2, 1);
    add_conversion(Ctransform2typ, Dtransform2typ, dtransform2_to_ctransform2, 1);
    add_conversion(Transform2typ, Dtransform2typ, dtransform2_to_transform2, 0);
    add_conversion(Transform2typ, Ctransform2typ, ctransform2_to_transform2, 0);
}
