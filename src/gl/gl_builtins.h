// The GL module's built-ins for windows, views and frame buffers, and the
// mirror kernels behind `mirx`, `miry` and `mirz`.
#pragma once
#include "geometry/transform_values.h"
#include "numeric/numeric_values.h"

// Conjugation of a rotation by the mirror in x (axis 0), y (1) or z (2);
// the z mirror also turns the result half a turn about x (on the left for a
// Quat, on the right for a Transform). Translations are kept.
Quat mirror_quat(const Quat& q, int axis);
Transform mirror_transform(const Transform& t, int axis);
