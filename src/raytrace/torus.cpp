// The torus about the z axis: tube centre the unit circle in z = 0, tube
// radius the object's param. The ray is rewritten from the line's point
// nearest the origin along the unit direction, which makes the cubic term of
// the quartic vanish and keeps every root within ±(1 + r).
#include <cmath>
#include <cstring>

#include "raytrace/calcprim.h"
#include "raytrace/poly_roots.h"
#include "raytrace/scene.h"

Xing* intersect_torus(Obj* obj, const double o[3], const double d[3]) {
    // The surface depends on r² only; a negative ratio is the same torus
    // and must not shrink the bounding sphere.
    double r = std::fabs(obj->param);
    double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t0 = -(o[0] * d[0] + o[1] * d[1] + o[2] * d[2]) / a;
    double p[3] = {o[0] + t0 * d[0], o[1] + t0 * d[1], o[2] + t0 * d[2]};
    double q = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    double outer = 1.0 + r;
    if (outer * outer < q) return nullptr;  // outside the bounding sphere
    double h = 1.0 / std::sqrt(a);
    double u[3] = {h * d[0], h * d[1], h * d[2]};
    double k = q - r * r + 1.0;
    poly_coef[0] = k * k - 4.0 * (p[0] * p[0] + p[1] * p[1]);
    poly_coef[1] = -8.0 * (p[0] * u[0] + p[1] * u[1]);
    poly_coef[2] = 2.0 * k - 4.0 * (u[0] * u[0] + u[1] * u[1]);
    poly_coef[3] = 0.0;
    poly_coef[4] = 1.0;
    int n = poly_roots(4, -outer, outer, 1e-6);
    Xing* head = nullptr;
    Xing** tail = &head;
    for (int i = 0; i < n; ++i) {
        Xing* x = primitive_crossing(obj, (i & 1) == 0, t0 + h * root_buffer[i], 0, o, d);
        *tail = x;
        tail = &x->next;
    }
    return head;
}
