/*
 * Shows a picture in a window row by row as it is produced, through a picture sink. set_ray_window
 * records the target window and installs the sink. On its first call it also creates the screen
 * quad and the program that draws a texture on it. sink_begin gets or makes a floating-point RGB
 * texture of the picture size on the GL thread. sink_row packs each row of three colour planes
 * into RGB bytes and uploads it as the next row, sink_end frees the row buffer, and
 * draw_ray_picture draws the texture over the window.
 */
#include "gl/ray_window.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/interpreter.h"
#include "gl/drawable.h"
#include "gl/glthread.h"
#include "gl/shader_program.h"
#include "gl/windows.h"
#include "pictures/picture_sink.h"

namespace {

const char* const kQuadVertexSource =
    "#version 400\nlayout (location = 0) in vec3 VertexPosition;\nlayout (location = 2) in vec2 VertexTexCoord;\n"
    "out vec2 TexCoord;\nvoid main()\n{\n  TexCoord = VertexTexCoord;\n  gl_Position = vec4( VertexPosition, 1.0 );\n}";
const char* const kQuadFragmentSource =
    "#version 400\nin vec2 TexCoord;\nuniform sampler2D ImgTex;\nlayout( location = 0 ) out vec4 FragColor;\n"
    "void main()\n{\n  FragColor = texture( ImgTex, TexCoord );\n}";

// Process-wide sink state: one picture at a time. The sink keeps the id of
// the window whose GL context receives its texture work (the current window
// of the last caller of setraywindow, taken when it called), never the
// caller's interpreter, which ends with its thread.
std::atomic<int32_t> sink_window_id{-1};
std::atomic<uint32_t> ray_texture{0};
// Width, height and next row of the open picture, used only by the sink calls.
int32_t ray_width = 0, ray_height = 0, ray_row = 0;
bool picture_open = false;
// One packed RGB row of width times 3 bytes, reused for every row.
unsigned char* ray_row_buffer = nullptr;
std::atomic<Drawable*> ray_quad{nullptr};
std::atomic<ShaderProgram*> ray_program{nullptr};

int32_t sink_window() { return sink_window_id.load(); }

// GL thread: the texture for a picture of width x height, the old one when
// the size is unchanged; a new one starts black.
uint32_t ray_texture_for(int32_t window, uint32_t texture, int32_t old_w, int32_t old_h, int32_t w, int32_t h) {
    // If the window cannot be made current, the old texture is returned unchanged.
    if (!make_window_current(window)) return texture;
    // The same size keeps the texture and its contents. Storage from glTexStorage2D is immutable,
    // so any other size needs a new texture.
    if (texture != 0 && old_w == w && old_h == h) {
        glBindTexture(GL_TEXTURE_2D, texture);
        return texture;
    }
    if (texture != 0) glDeleteTextures(1, &texture);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB32F, w, h);
    std::vector<float> black(static_cast<size_t>(w) * 3, 0.0f);
    // A new texture is cleared one row at a time with a single row of black, w times 3 floats.
    for (int32_t y = 0; y < h; ++y) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, GL_RGB, GL_FLOAT, black.data());
    return name;
}

// GL thread: one line into the picture texture at row `row`.
void upload_row(int32_t window, uint32_t texture, int32_t row, int32_t width, const unsigned char* line) {
    if (!make_window_current(window) || texture == 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows are width times 3 bytes and need not be a multiple of 4; width 5 gives 15. The caller's
    // alignment is restored afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, 1, GL_RGB, GL_UNSIGNED_BYTE, line);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// The three entry points that set_ray_window installs as the picture sink.
const PictureSink kSink{sink_begin, sink_row, sink_end};

}  // namespace

unsigned char* sink_begin(int32_t width, int32_t height) {
    std::free(ray_row_buffer);  // left over from a picture that never ended
    ray_row_buffer = nullptr;
    picture_open = false;
    // A picture with no rows or columns leaves the sink closed and returns null.
    if (width < 1 || height < 1) return nullptr;
    int32_t window = sink_window();
    uint32_t old = ray_texture.load();
    int32_t ow = ray_width, oh = ray_height;
    uint32_t name = old;
    glut_object().run_job(
        nullptr, [&] { name = ray_texture_for(window, old, ow, oh, width, height); }, true);
    ray_texture.store(name);
    ray_width = width;
    ray_height = height;
    ray_row = 0;
    ray_row_buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * 3));
    // If the buffer cannot be allocated, the picture stays closed and sink_row ignores rows.
    picture_open = ray_row_buffer != nullptr;
    return ray_row_buffer;
}

void sink_row(unsigned char* const rows[4]) {
    // Rows past the picture's height are dropped.
    if (!picture_open || ray_row >= ray_height) return;
    for (int32_t i = 0; i < ray_width; ++i) {
        // Red, green and blue come from the first three planes and are interleaved per pixel.
        ray_row_buffer[3 * i] = rows[0][i];
        ray_row_buffer[3 * i + 1] = rows[1][i];
        ray_row_buffer[3 * i + 2] = rows[2][i];
    }
    int32_t window = sink_window();
    uint32_t texture = ray_texture.load();
    int32_t row = ray_row, width = ray_width;
    const unsigned char* line = ray_row_buffer;
    glut_object().run_job(
        nullptr, [=] { upload_row(window, texture, row, width, line); }, true);
    ++ray_row;
}

void sink_end() {
    std::free(ray_row_buffer);
    ray_row_buffer = nullptr;
    picture_open = false;
}

void set_ray_window(Window* w, Interpreter* ip) {
    w->ray_window = 1;
    sink_window_id.store(ip->current_window.load());
    install_picture_sink(&kSink);
    zqglut& g = glut_object();
    // The quad and the program are made only by the first call; later calls reuse them.
    if (!ray_quad.load()) ray_quad.store(g.VBOquad(ip));
    if (!ray_program.load()) {
        auto* p = new ShaderProgram;
        int32_t window = ip->current_window.load();
        g.run_job(
            ip,
            [p, window] {
                // Compiling needs a GL context, so the recorded window is made current first. If
                // that fails, the program stays unlinked and draw_ray_picture skips binding it.
                if (!make_window_current(window)) return;
                p->compileSource(kQuadVertexSource, GL_VERTEX_SHADER);
                p->compileSource(kQuadFragmentSource, GL_FRAGMENT_SHADER);
                p->link();
            },
            true);
        ray_program.store(p);
    }
    g.wake();
}

void draw_ray_picture(Window&) {
    ShaderProgram* p = ray_program.load();
    if (!p) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ray_texture.load());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (p->programHandle > 0 && p->linked) {
        GLuint h = static_cast<GLuint>(p->programHandle);
        glUseProgram(h);
        GLint l = glGetUniformLocation(h, "ImgTex");
        // ImgTex samples texture unit 0, where the picture is bound.
        if (l >= 0) glUniform1i(l, 0);
    }
    if (Drawable* q = ray_quad.load()) q->render();
}
