// Texture parameter Lists: each element a List (Int name, value) whose value
// is an Int, a Real or a Real4. The List is read on the thread of the
// interpreter that gave it; the GL thread applies the values read.
#pragma once
#include <cstdint>
#include <vector>

struct Interpreter;
struct ListCell;

struct TexParameter {
    int32_t name;
    int32_t kind;  // 0 Int, 1 Real, 2 Real4
    int32_t i;
    float f[4];
};

// The parameters of `params` in order, up to the first malformed element;
// `malformed` tells whether one was met (the caller raises error 417).
std::vector<TexParameter> read_tex_parameters(ListCell* params, bool& malformed);

// Applies the parameters to the texture bound to `target` (GL thread).
void apply_tex_parameter_values(int32_t target, const std::vector<TexParameter>& params);
