// The requests that build drawables, compile and link programs and make,
// bind and configure textures (GL thread), with their handlers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gl/glthread.h"
#include "gl/tex_parameters.h"

class ShaderProgram;
class Drawable;

// Each message_id picks the request's slot in the handler table, so the ids must differ among the
// requests installed together.
struct VBOtorus_request {
    static constexpr int32_t message_id = 6;
    // The sender's current window at the time the request was built.
    int32_t window;
    float outer, inner;
    int32_t sides, rings;
};
struct VBOplane_request {
    static constexpr int32_t message_id = 7;
    int32_t window;
    float xsize, zsize;
    int32_t xdivs, zdivs;
};
struct VBOcube_request {
    static constexpr int32_t message_id = 8;
    int32_t window;
};
struct VBOsphere_request {
    static constexpr int32_t message_id = 9;
    int32_t window;
    float radius;
    int32_t slices, stacks;
};
struct VBOskybox_request {
    static constexpr int32_t message_id = 10;
    int32_t window;
};
struct VBOquad_request {
    static constexpr int32_t message_id = 14;
    int32_t window;
};
// The points are lent for the exchange: the drawable copies them.
struct VBOpoints_request {
    static constexpr int32_t message_id = 15;
    int32_t window;
    const float* data;
    int32_t count, components;
};
struct compileShaderF_request {
    static constexpr int32_t message_id = 16;
    int32_t window;
    // Held by raw pointer and not owned by the request; a null program is answered with false.
    ShaderProgram* program;
    // The handlers neither open nor close the FILE; compiling reads it on the GL thread.
    std::FILE* file;
    int32_t type;
};
struct compileShaderS_request {
    static constexpr int32_t message_id = 18;
    int32_t window;
    ShaderProgram* program;
    std::string source;
    int32_t type;
};
struct linkShader_request {
    static constexpr int32_t message_id = 19;
    int32_t window;
    ShaderProgram* program;
};
struct get_subroutine_index_request {
    static constexpr int32_t message_id = 24;
    int32_t window;
    // program_name is passed to glGetSubroutineIndex as the program and shadertype as the stage.
    uint32_t program_name, shadertype;
    std::string name;
};
struct texture_request {
    static constexpr int32_t message_id = 25;
    int32_t window;
    std::string path;
    int32_t id;
};
struct bind_texture_request {
    static constexpr int32_t message_id = 26;
    int32_t window;
    // unit is added to GL_TEXTURE0 to choose the active texture unit.
    int32_t id, unit;
};
// The parameters were read from the script's List on the sending thread.
struct tex_parameters_request {
    static constexpr int32_t message_id = 27;
    int32_t window;
    int32_t target;
    std::vector<TexParameter> params;
};
struct cubemap_request {
    static constexpr int32_t message_id = 31;
    int32_t window;
    std::string base_name, extension;
    int32_t id;
};
struct load_color_texture_request {
    static constexpr int32_t message_id = 32;
    int32_t window;
    int32_t width, height, id;
    // Held by value, and these four bytes are written into every pixel.
    unsigned char color[4];
};
struct load_data_texture_request {
    static constexpr int32_t message_id = 33;
    int32_t window;
    int32_t dims;
    uint32_t width, height, depth;
    // dims and element_kind are passed unchanged to loadDataTexture.
    int32_t element_kind, id;
    std::shared_ptr<std::vector<uint32_t>> data;  // 4-byte texel values
    int32_t components;
};
struct compileShaders_request {
    static constexpr int32_t message_id = 51;
    int32_t window;
    ShaderProgram* program;
    // Appended to the program's source in this order before a single compile.
    std::vector<std::FILE*> files;
    int32_t type;
};

void install_drawing_request_handlers(std::vector<RequestHandler>& handlers);

// Client operations (inline on the GL thread, else by request) that have
// no member of zqglut: compiling, linking, colour textures.
bool gl_compile_file(Interpreter* ip, ShaderProgram* p, std::FILE* f, int32_t type);
bool gl_compile_files(Interpreter* ip, ShaderProgram* p, const std::vector<std::FILE*>& files, int32_t type);
bool gl_link(Interpreter* ip, ShaderProgram* p);
void gl_load_color_texture(Interpreter* ip, int32_t width, int32_t height, int32_t id, const unsigned char color[4]);
void gl_tex_parameters(Interpreter* ip, int32_t target, const std::vector<TexParameter>& params);
