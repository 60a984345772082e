// The POV writer's files, made whole: it gives every mesh normal and uv
// indices, also where it writes no normal or uv vectors for them to index,
// a geometry that draws no triangle a mesh of no face, a scene whose
// triangles all sit at one point a camera at the point it looks at, and a
// scene of very large coordinates a camera at inf; POV-Ray refuses them.
#pragma once
#include <cstddef>
#include <string>

// Rewrites a POV file in place so that a mesh2 keeps its normal_indices
// only after normal_vectors, and its uv_indices only after uv_vectors (a
// mesh without them takes its normals from its faces, and no uv), a mesh2
// of no face is left out, and a camera whose location is its look_at,
// or not a finite number, steps back from look_at along the third axis,
// as the writer places it (look_at's values that are not finite become
// 0). The
// rest stays byte for byte; a mesh the file leaves open stays as it came.
// The file is read in pieces of `window` bytes (twice where it changes),
// so the memory it takes does not grow with the file. False when it
// cannot be read or rewritten.
bool mend_pov_file(const std::string& path, size_t window = 65536);
