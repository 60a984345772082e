/*
 * Converts row-major double Transforms into the column-major float arrays GL takes, multiplies
 * such arrays, and builds an orthographic or perspective projection from a zoom.
 */
#include "gl/gl_matrices.h"

#include <cmath>

void transform_to_gl(float out[16], const Transform& t) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * c + r] = static_cast<float>(t.m[4 * r + c]);
}

void transform_to_gl_scaled(float out[16], const Transform& t, double scale) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double v = t.m[4 * r + c];
            if (r < 3 && c < 3) v *= scale;
            out[4 * c + r] = static_cast<float>(v);
        }
}

void gl_from_double(float out[16], const double in[16]) {
    for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(in[i]);
}

void gl_multiply(float out[16], const float a[16], const float b[16]) {
    // The product is built in a temporary first, so out may alias a or b; writing out directly
    // would overwrite inputs still being read.
    float m[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
            m[4 * c + r] = s;
        }
    for (int i = 0; i < 16; ++i) out[i] = m[i];
}

void view_projection(double out[16], bool ortho, double zoom, double aspect, double n, double f) {
    constexpr double kRadiansPerDegree = 0.017453292519943295;
    for (int i = 0; i < 16; ++i) out[i] = 0.0;
    // For either projection out[5] comes out as zoom: zoom 2 gives s = 0.5 and out[5] = 2, and
    // out[0] divides that by the aspect.
    const double s = 1.0 / zoom;
    if (ortho) {
        out[0] = 1.0 / (aspect * s);
        out[5] = 1.0 / s;
        out[10] = -2.0 / (f - n);
        out[14] = -(f + n) / (f - n);
        out[15] = 1.0;
        return;
    }
    // The field of view is formed in degrees and halved again, as a
    // perspective given by its angle would be: t comes back as s.
    const double fovy = 2.0 * std::atan(s) / kRadiansPerDegree;
    const double t = std::tan(fovy * 0.5 * kRadiansPerDegree);
    out[0] = 1.0 / (t * aspect);
    out[5] = 1.0 / t;
    out[10] = -(f + n) / (f - n);
    // Setting out[11] to -1 copies -z into w, which gives the perspective divide.
    out[11] = -1.0;
    out[14] = -2.0 * f * n / (f - n);
}
