// The small matrix helpers of every drawing path. Language Transforms are
// row-major doubles; GL takes column-major floats.
#pragma once
#include "geometry/transform_values.h"

// out[4c + r] = t[r][c], as floats.
void transform_to_gl(float out[16], const Transform& t);
// As transform_to_gl, with the linear 3x3 part multiplied by `scale`; the
// translation column and the last row are copied unscaled.
void transform_to_gl_scaled(float out[16], const Transform& t, double scale);
// Element-wise conversion, same order.
void gl_from_double(float out[16], const double in[16]);
// out = a x b, column-major: out[4c + r] = sum over k of a[4k + r] * b[4c + k].
// out may be a or b.
void gl_multiply(float out[16], const float a[16], const float b[16]);
// The projection of a view in column-major doubles: orthographic or
// perspective for a zoom z, aspect a = width / height, near n and far f.
void view_projection(double out[16], bool ortho, double zoom, double aspect, double n, double f);
