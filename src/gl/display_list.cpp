// The display pass: a window's display list drawn item by item, in the
// flat form (one instruction an item) or the nested form (a sequence read
// with a running transform, scale and program).
#include "gl/display_list.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base_types.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/drawable.h"
#include "gl/gl_check.h"
#include "gl/gl_matrices.h"
#include "gl/glthread.h"
#include "gl/ray_window.h"
#include "gl/shader_program.h"
#include "gl/texture_manager.h"
#include "gl/windows.h"

// When true, every display-list item is read in the nested form. draw_display_list loads it once
// per pass, so a change takes effect on the next pass.
std::atomic<bool> newdispmode{false};

namespace {

// Codes of a state item (an item whose first cell is an Int). Any other code is accepted by
// state_item without effect apart from its gl_check.
constexpr int kRenderToWindow = 0, kLineWidth = 1, kPointSize = 2, kPatchParameter = 3;

// Check lines of the two forms.
struct CheckLines {
    // The numbers passed to gl_check after each kind of uniform call and after a whole uniform
    // list. kFlat serves the flat form and kNested the nested form, so a reported GL error tells
    // which form and call ran.
    int drawable, real3, real4, transform, real, integer, boolean, array, subroutine, end;
};
constexpr CheckLines kFlat{1163, 1199, 1213, 1239, 1252, 1264, 1271, 1289, 1307, 1315};
constexpr CheckLines kNested{910, 948, 962, 988, 1001, 1022, 1029, 1047, 1065, 1073};

// May be null. state_item then ends the pass without reporting an error.
Interpreter* gl_ip() { return glut_object().gl_interpreter.load(std::memory_order_acquire); }

// The element's type and bytes, a Map counting as its current result.
struct Element {
    int type;
    const unsigned char* value;
    bool through_map;
};

// A Map stands for its current result. A Map with no node or no result buffer resolves to type 0
// and a null value, which callers treat as unusable. through_map lets apply_uniform refuse Bool
// and List results that come through a Map.
Element resolve(ListCell* c) {
    Element e{c->element_type, cell_element(c), false};
    if (e.type == Maptyp) {
        MapNode* m = map_node_of(e.value);
        if (m && m->result_buffer) return Element{m->result_type, m->result_buffer, true};
        return Element{0, nullptr, true};
    }
    return e;
}

bool is_transform(ListCell* c) {
    if (!c) return false;
    Element e = resolve(c);
    return e.type == Transformtyp && e.value;
}

// Precondition: is_transform(c) is true. Otherwise resolve may give a null value and the copy
// reads through it.
Transform transform_of(ListCell* c) {
    Transform t;
    std::memcpy(&t, resolve(c).value, sizeof t);
    return t;
}

ShaderProgram* program_of(ListCell* c) { return static_cast<ShaderProgram*>(boxed_object(cell_element(c))); }

// Makes the program current when it is linked; the uniforms still go to
// its locations otherwise.
void use_program(ShaderProgram* p) {
    if (p && p->programHandle > 0 && p->linked) glUseProgram(static_cast<GLuint>(p->programHandle));
}

// Returns -1 without a program, the same value glGetUniformLocation gives for an unknown name, so
// the callers' l >= 0 tests skip the upload in both cases.
GLint location(ShaderProgram* p, const char* name) {
    if (!p || p->programHandle <= 0) return -1;
    return glGetUniformLocation(static_cast<GLuint>(p->programHandle), name);
}

// Transform is row-major (entry 4r+c) and GL reads column-major, so out[3c+r] transposes the 3x3
// block. For example, t.m[1] (row 0, column 1) lands in out[3].
void linear_part(float out[9], const Transform& t) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out[3 * c + r] = static_cast<float>(t.m[4 * r + c]);
}

// Applies one uniform entry (already checked to be well formed).
void apply_uniform(ShaderProgram* p, ListCell* entry, const CheckLines& lines, bool nested) {
    ListCell* second = entry->next;
    // An Int-led entry is (stage, index): the first Int is passed as the shadertype of
    // glUniformSubroutinesuiv and the second as the single subroutine index.
    if (entry->element_type == Inttyp) {
        GLuint index = static_cast<GLuint>(read_int(cell_element(second)));
        glUniformSubroutinesuiv(static_cast<GLenum>(read_int(cell_element(entry))), 1, &index);
        gl_check(lines.subroutine);
        return;
    }
    char name[76];
    string_to_buffer(name, string_value(cell_element(entry)), 75);
    Element v = resolve(second);
    // A Map without a current result skips the entry silently, with no gl_check.
    if (!v.value) return;
    if (v.type == Real3typ) {
        Real3 r;
        std::memcpy(&r, v.value, sizeof r);
        GLint l = location(p, name);
        if (l >= 0) glUniform3f(l, float(r.x), float(r.y), float(r.z));
        gl_check(lines.real3);
    } else if (v.type == Real4typ) {
        Real4 r;
        std::memcpy(&r, v.value, sizeof r);
        GLint l = location(p, name);
        if (l >= 0) glUniform4f(l, float(r.x), float(r.y), float(r.z), float(r.w));
        gl_check(lines.real4);
    } else if (v.type == Transformtyp) {
        Transform t;
        std::memcpy(&t, v.value, sizeof t);
        // The upload follows the uniform's declared type: a mat3 gets the transposed linear part
        // and any other type a 4x4 from transform_to_gl. A negative type (no program, or a name
        // uniformType does not know) skips the entry.
        int32_t type = p ? p->uniformType(name) : -1;
        if (type < 0) return;
        GLint l = location(p, name);
        if (type == GL_FLOAT_MAT3) {
            float m[9];
            linear_part(m, t);
            glUniformMatrix3fv(l, 1, GL_FALSE, m);
        } else {
            float m[16];
            transform_to_gl(m, t);
            glUniformMatrix4fv(l, 1, GL_FALSE, m);
        }
        gl_check(lines.transform);
    } else if (v.type == Realtyp) {
        GLint l = location(p, name);
        if (l >= 0) glUniform1f(l, static_cast<float>(read_real(v.value)));
        gl_check(lines.real);
    } else if (v.type == Inttyp) {
        GLint l = location(p, name);
        int32_t n = read_int(v.value);
        if (l >= 0) glUniform1i(l, n);
        // In the nested form a third Int binds that texture to unit n.
        if (nested && second->next && second->next->element_type == Inttyp) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(n));
            TextureManager::instance()->bindTexture(static_cast<uint32_t>(read_int(cell_element(second->next))));
        }
        gl_check(lines.integer);
    } else if (v.type == Booltyp && !v.through_map) {
        GLint l = location(p, name);
        if (l >= 0) glUniform1i(l, v.value[0] ? 1 : 0);
        gl_check(lines.boolean);
    } else if (v.type == Listtyp && !v.through_map) {
        // Each Real element sets name[index], where index counts every element, Real or not. For
        // example, list (1.0, "x", 2.0) with name w sets w[0] and w[2] and leaves w[1] alone.
        int index = 0;
        for (ListCell* c = list_value(v.value); c; c = c->next, ++index) {
            if (c->element_type != Realtyp) continue;
            // The whole name is formatted, whatever its length.
            std::string element = std::string(name) + "[" + std::to_string(index) + "]";
            GLint l = location(p, element.c_str());
            if (l >= 0) glUniform1f(l, static_cast<float>(read_real(cell_element(c))));
        }
        gl_check(lines.array);
    }
}

// A List of uniform entries: false when an entry is malformed.
bool apply_uniforms(ShaderProgram* p, ListCell* list, const CheckLines& lines, bool nested) {
    // Each entry must be a non-empty List that starts with a String followed by a value, or with
    // two Ints. The first bad entry stops the loop, but the entries before it have already been
    // applied. The end check runs only when every entry passed.
    for (ListCell* e = list; e; e = e->next) {
        if (e->element_type != Listtyp) return false;
        ListCell* entry = list_value(cell_element(e));
        if (!entry) return false;
        if (entry->element_type == Stringtyp) {
            if (!entry->next) return false;
        } else if (entry->element_type == Inttyp) {
            if (!entry->next || entry->next->element_type != Inttyp) return false;
        } else {
            return false;
        }
        apply_uniform(p, entry, lines, nested);
    }
    gl_check(lines.end);
    return true;
}

// The window's current frame buffer: the window holds a reference to it
// while it is current.
void set_current_framebuffer(Window& w, FrameBuffer* fb) {
    // Returning early when fb is already current keeps its reference count unchanged. The new
    // reference is taken before the old one is released, and that release may free the old frame
    // buffer.
    if (w.current_framebuffer == fb) return;
    if (fb) std::atomic_ref<int32_t>(fb->refcount).fetch_add(1);
    FrameBuffer* old = w.current_framebuffer;
    w.current_framebuffer = fb;
    if (old) release_value(FrameBuffertyp, reinterpret_cast<unsigned char*>(&old));
}

// glFlush, glFinish and the frame buffer's texture bound on its unit.
void finish_framebuffer(FrameBuffer* fb) {
    // glFinish blocks until all GL work, including the rendering into this buffer, has completed
    // before its texture is bound. The texture unit is made active even when there is no texture
    // (negative).
    glFlush();
    glFinish();
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(fb->texture_unit));
    if (fb->texture >= 0) glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(fb->texture));
}

// Takes a View, so the same code applies the window's settings or a frame buffer's.
void apply_culling(const View& v) {
    if (v.cull_face) {
        glEnable(GL_CULL_FACE);
        glCullFace(v.cull_mode);
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (v.polygon_offset) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(v.offset_factor, v.offset_units);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void draw_drawable(Window& w, Drawable* d, const Transform& t, double scale, ShaderProgram* p, int line) {
    float m[16], mv[16], mvp[16], nm[9];
    transform_to_gl_scaled(m, t, scale);
    // While a frame buffer is current, its modelview and projection are used instead of the
    // window's.
    const View& v = w.current_framebuffer ? static_cast<const View&>(*w.current_framebuffer) : w;
    gl_multiply(mv, v.modelview, m);
    gl_multiply(mvp, v.projection, mv);
    // NormalMatrix is the upper-left 3x3 of the modelview, copied column by column (nm[3c+r] =
    // mv[4c+r]) with no inverse or transpose.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) nm[3 * c + r] = mv[4 * c + r];
    GLint l;
    // Each standard uniform is set only when the program declares it. A null drawable still gets
    // its uniforms set and its gl_check run.
    if ((l = location(p, "ModelViewMatrix")) >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, mv);
    if ((l = location(p, "NormalMatrix")) >= 0) glUniformMatrix3fv(l, 1, GL_FALSE, nm);
    if ((l = location(p, "ProjectionMatrix")) >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, v.projection);
    if ((l = location(p, "MVP")) >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, mvp);
    if (d) d->render();
    gl_check(line);
}

bool draw_nested_item(Window& w, ListCell* item) {
    // State lives for one item and applies left to right. For example, (T, 2.0, prog, D1, 1.0, D2)
    // draws D1 at scale 2 and D2 at scale 1, both with T and prog. A Drawable before any Transform
    // and program, a List before a program, or any other type ends the whole pass.
    bool have_t = false;
    Transform t{};
    double scale = 1.0;
    ShaderProgram* p = nullptr;
    for (ListCell* c = item; c; c = c->next) {
        int type = c->element_type;
        if (is_transform(c)) {
            t = transform_of(c);
            have_t = true;
        } else if (type == Realtyp) {
            scale = read_real(cell_element(c));
        } else if (type == Glslprogramtyp) {
            p = program_of(c);
            use_program(p);
        } else if (type == Listtyp) {
            if (!p) return false;
            if (!apply_uniforms(p, list_value(cell_element(c)), kNested, true)) return false;
        } else if (type == Drawabletyp) {
            if (!have_t || !p) return false;
            draw_drawable(w, drawable_of(cell_element(c)), t, scale, p, kNested.drawable);
        } else {
            return false;
        }
    }
    return true;
}

// A state item; false when the pass must end.
bool state_item(Window& w, ListCell* item) {
    // The item is (code, value). A wrong or missing value reports that code's error when an
    // interpreter is available, and the pass ends either way.
    int32_t code = read_int(cell_element(item));
    ListCell* value = item->next;
    Interpreter* ip = gl_ip();
    bool ok = true;
    if (code == kRenderToWindow) {
        // Returning to the window finishes the current frame buffer and drops the window's
        // reference to it. It then binds framebuffer 0 and restores the window's culling and setup
        // at the current window size.
        if (w.current_framebuffer) finish_framebuffer(w.current_framebuffer);
        set_current_framebuffer(w, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        apply_culling(w);
        w.setup(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), ip);
    } else if (code == kLineWidth) {
        if (value && value->element_type == Realtyp)
            glLineWidth(static_cast<float>(read_real(cell_element(value))));
        else if (ip)
            report_error(ip, 413), ok = false;
        else
            ok = false;
    } else if (code == kPointSize) {
        if (value && value->element_type == Realtyp)
            glPointSize(static_cast<float>(read_real(cell_element(value))));
        else if (ip)
            report_error(ip, 414), ok = false;
        else
            ok = false;
    } else if (code == kPatchParameter) {
        if (value && value->element_type == Inttyp)
            glPatchParameteri(GL_PATCH_VERTICES, read_int(cell_element(value)));
        else if (ip)
            report_error(ip, 415), ok = false;
        else
            ok = false;
    }
    if (!ok) return false;
    gl_check(1412);
    return true;
}

void framebuffer_item(Window& w, FrameBuffer* fb) {
    // The previous frame buffer is finished before the switch. Later drawables use this buffer's
    // view in draw_drawable until another buffer or a render-to-window item replaces it.
    if (w.current_framebuffer) finish_framebuffer(w.current_framebuffer);
    set_current_framebuffer(w, fb);
    // The frame buffer takes the window's owner and is set up at its own width and height.
    fb->owner = w.owner;
    glBindFramebuffer(GL_FRAMEBUFFER, fb->fbo);
    apply_culling(*fb);
    fb->setup(fb->width, fb->height, gl_ip());
    gl_check(1348);
}

}  // namespace

void draw_window_contents(Window& w) {
    // The ray window shows the picture of the picture sink instead.
    if (w.ray_window) {
        draw_ray_picture(w);
        return;
    }
    draw_display_list(w);
}

void draw_display_list(Window& w) {
    // The flat form's current program persists across items within this pass only, so a Drawable
    // item needs an earlier program item in the same list. Any malformed item ends the pass, and
    // items already drawn stay drawn.
    ShaderProgram* program = nullptr;
    const bool nested_mode = newdispmode.load();
    for (ListCell* e = w.display_list; e; e = e->next) {
        if (e->element_type != Listtyp) return;
        ListCell* item = list_value(cell_element(e));
        if (!item) return;
        if (nested_mode || item->element_type == Listtyp) {
            if (!draw_nested_item(w, item)) return;
            continue;
        }
        const int type = item->element_type;
        if (type == Drawabletyp) {
            // Flat Drawable item: (Drawable, Transform, optional Int or Real). An Int is stored as
            // the drawable's mode, which lasts beyond this pass, and leaves scale at 1. A Real
            // sets the scale for this draw only.
            ListCell* second = item->next;
            if (!is_transform(second) || !program) return;
            double scale = 1.0;
            if (ListCell* third = second->next) {
                if (third->element_type == Inttyp) {
                    if (Drawable* d = drawable_of(cell_element(item))) d->mode = read_int(cell_element(third));
                } else if (third->element_type == Realtyp) {
                    scale = read_real(cell_element(third));
                }
            }
            draw_drawable(w, drawable_of(cell_element(item)), transform_of(second), scale, program, kFlat.drawable);
        } else if (type == Glslprogramtyp) {
            // The program stays current for later Drawable items. A missing or malformed uniform
            // list still ends the pass.
            program = program_of(item);
            use_program(program);
            ListCell* second = item->next;
            if (!second || second->element_type != Listtyp) return;
            if (!apply_uniforms(program, list_value(cell_element(second)), kFlat, false)) return;
        } else if (type == FrameBuffertyp) {
            FrameBuffer* fb = static_cast<FrameBuffer*>(value_pointer(cell_element(item)));
            // A null frame buffer pointer ends the pass.
            if (!fb) return;
            framebuffer_item(w, fb);
        } else if (type == Inttyp) {
            if (!state_item(w, item)) return;
        } else {
            return;
        }
    }
}
