// Maps that read a cell mesh's diffusion state at its current vertex (the
// vertex a growth operation is evaluating): the values of one channel, or
// their flow vectors.
#pragma once
#include <cstdint>

struct Interpreter;
struct MapNode;

namespace ZQDL {

class ZQDLMesh;

// What a mesh value Map holds: the language value that owns the mesh (one
// reference, given back when the node's private block is released), seen
// through these two functions. The defaults treat the holder as the mesh
// itself and hold no reference.
struct MeshHolderOps {
    ZQDLMesh* (*mesh_of)(void* holder);
    void (*release)(void* holder);
};
void set_mesh_holder_ops(MeshHolderOps ops);

// A Map of result Real3 (gradient) or Real (value) of channel `channel` at
// the mesh's current vertex; (0, 0, 0) or 0 without one. Takes over one
// reference of `holder` on success; on failure (195 raised) the caller
// keeps it. The caller has checked the channel (0 to 9).
MapNode* make_mesh_value_map(void* holder, int32_t channel, bool gradient, Interpreter* ip);

}  // namespace ZQDL
