// The requests that build the mesh drawables and model holders on the GL
// thread, in the context of the sender's current window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gl/glthread.h"

struct VBOassMesh_request {
    static constexpr int32_t message_id = 5;
    int32_t window;
    std::string path;
    bool recenter;
};
struct VBOteapot_request {
    static constexpr int32_t message_id = 11;
    int32_t window;
    int32_t grid;
    float lid[16];
};
struct VBOteapotpatch_request {
    static constexpr int32_t message_id = 12;
    int32_t window;
};
struct VBOmeshadj_request {
    static constexpr int32_t message_id = 13;
    int32_t window;
    std::string path;
    bool recenter;
};

void install_mesh_request_handlers(std::vector<RequestHandler>& handlers);
