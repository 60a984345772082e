// The POV writer's files, made whole: it gives every mesh normal and uv
// indices, also where it writes no normal or uv vectors for them to index,
// and a geometry that draws no triangle a mesh of no face; POV-Ray refuses
// both.
#pragma once
#include <string>

// Rewrites the text of a POV file so that a mesh2 keeps its normal_indices
// only after normal_vectors, and its uv_indices only after uv_vectors (a
// mesh without them takes its normals from its faces, and no uv), and a
// mesh2 of no face is left out, in place. False when it cannot be read or
// rewritten.
bool drop_unlisted_pov_indices(const std::string& path);

// The same on text: every line of `in`, less the lists above.
std::string without_unlisted_pov_indices(const std::string& in);
