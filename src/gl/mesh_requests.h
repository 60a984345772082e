// The requests that build the mesh drawables and model holders on the GL
// thread, in the context of the sender's current window.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gl/glthread.h"

// `unreadable` is set on the GL thread, before it answers null, when the
// file could not be read: the sender raises the file's error then. For a
// model, `error` is set the same way to the import's error
// (model_import_error), and `unstarted_helper` to the import helper's path
// when the helper could not be started (the answer orders the writes
// before the sender's read).
struct VBOassMesh_request {
    static constexpr int32_t message_id = 5;
    int32_t window;
    std::string path;
    bool recenter;
    std::shared_ptr<std::atomic<int>> error;
    std::shared_ptr<std::string> unstarted_helper;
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
    std::shared_ptr<std::atomic<bool>> unreadable;
};

void install_mesh_request_handlers(std::vector<RequestHandler>& handlers);
