/*
 * Declares two constant tables for the teapot: ten rows of sixteen integers, 127 three-float
 * points.
 */
#pragma once
#include <cstdint>

extern const int32_t kTeapotPatches[10][16];
extern const float kTeapotPoints[127][3];
