/*
 * Makes Map nodes that give one diffusion channel's value (a Real) or gradient (a Real3) at a
 * mesh's current vertex. make_mesh_value_map stores the channel and the holder in the node's
 * 16-byte private block. Each evaluation copies the block out again, finds the mesh through
 * holder_ops and writes its result. The result is zeros when there is no mesh, no current vertex,
 * or the channel is outside 0 to kChannels - 1. When the block is released, the holder goes back
 * through holder_ops.release.
 */
#include "meshes/mesh_value_maps.h"

#include <cstring>

#include "core/map.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "meshes/cell_mesh.h"

namespace ZQDL {

namespace {

ZQDLMesh* holder_is_mesh(void* holder) { return static_cast<ZQDLMesh*>(holder); }
void holder_not_counted(void*) {}

// Read at every evaluation and release, so functions set by set_mesh_holder_ops also serve maps
// made before the call.
MeshHolderOps holder_ops{holder_is_mesh, holder_not_counted};

// The 16-byte private block.
struct MeshMapBlock {
    int32_t channel;
    int32_t pad;
    void* holder;
};
static_assert(sizeof(MeshMapBlock) == 16);

MeshMapBlock block_of(const MapNode* node) {
    MeshMapBlock b;
    std::memcpy(&b, node->private_block, sizeof b);
    return b;
}

const MeshVertex* current_vertex(const MapNode* node, int32_t* channel) {
    MeshMapBlock b = block_of(node);
    *channel = b.channel;
    ZQDLMesh* mesh = b.holder ? holder_ops.mesh_of(b.holder) : nullptr;
    if (!mesh || b.channel < 0 || b.channel >= kChannels) return nullptr;
    return mesh->currentVertex;
}

void gradient_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!result || !node) return;
    Real3 r{};
    int32_t c;
    if (const MeshVertex* v = current_vertex(node, &c)) {
        r.x = v->gradients[c].x;
        r.y = v->gradients[c].y;
        r.z = v->gradients[c].z;
    }
    // Written even when no vertex is found, so the caller gets zeros and never the bytes that were
    // in `result` before.
    std::memcpy(result, &r, sizeof r);
}

void value_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!result || !node) return;
    double r = 0;
    int32_t c;
    if (const MeshVertex* v = current_vertex(node, &c)) r = v->values[c];
    std::memcpy(result, &r, sizeof r);
}

void release_block(MapNode* node) {
    MeshMapBlock b = block_of(node);
    if (b.holder) holder_ops.release(b.holder);
}

}  // namespace

void set_mesh_holder_ops(MeshHolderOps ops) { holder_ops = ops; }

MapNode* make_mesh_value_map(void* holder, int32_t channel, bool gradient, Interpreter* ip) {
    MapNode* node = make_map(gradient ? Real3typ : Realtyp, 0, nullptr, sizeof(MeshMapBlock),
                             gradient ? gradient_eval : value_eval, ip, nullptr, nullptr, 0);
    if (!node) return nullptr;
    node->dependency_flags = DEP_ALWAYS;
    MeshMapBlock b{channel, 0, holder};
    std::memcpy(node->private_block, &b, sizeof b);
    node->private_release = release_block;
    return node;
}

}  // namespace ZQDL
