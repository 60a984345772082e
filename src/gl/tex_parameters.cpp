/*
 * Turns a List of (name, value) pairs into TexParameter records, then applies them to a bound
 * texture. read_tex_parameters walks the cells in order and records the value's kind (Int, Real or
 * Real4). It stops at the first element that does not fit and sets `malformed`.
 * apply_tex_parameter_values picks the glTexParameter variant from that kind.
 */
#include "gl/tex_parameters.h"

#include <GL/glew.h>

#include "core/base_types.h"
#include "core/lists.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"

std::vector<TexParameter> read_tex_parameters(ListCell* params, bool& malformed) {
    std::vector<TexParameter> out;
    malformed = false;
    for (ListCell* c = params; c; c = c->next) {
        // Every element must itself be a List; anything else ends the read.
        if (c->element_type != Listtyp) {
            malformed = true;
            break;
        }
        ListCell* first = list_value(cell_element(c));
        // The pair needs an Int name and a second cell; a one-element pair is malformed.
        if (!first || first->element_type != Inttyp || !first->next) {
            malformed = true;
            break;
        }
        ListCell* second = first->next;
        TexParameter p{};
        p.name = read_int(cell_element(first));
        const unsigned char* v = cell_element(second);
        if (second->element_type == Inttyp) {
            p.kind = 0;
            p.i = read_int(v);
        } else if (second->element_type == Realtyp) {
            p.kind = 1;
            p.f[0] = static_cast<float>(read_real(v));
        } else if (second->element_type == Real4typ) {
            Real4 r;
            // The Real4 is copied out of the cell's bytes, and its four components are narrowed to
            // float below.
            std::memcpy(&r, v, sizeof r);
            p.kind = 2;
            p.f[0] = static_cast<float>(r.x);
            p.f[1] = static_cast<float>(r.y);
            p.f[2] = static_cast<float>(r.z);
            p.f[3] = static_cast<float>(r.w);
        } else {
            // Parameters read before the bad element stay in `out` and are returned.
            malformed = true;
            break;
        }
        out.push_back(p);
    }
    return out;
}

void apply_tex_parameter_values(int32_t target, const std::vector<TexParameter>& params) {
    for (const TexParameter& p : params) {
        // Kind 2 passes all four floats through the vector call; any other kind that is not 0 or 1
        // would also take this path.
        if (p.kind == 0)
            glTexParameteri(static_cast<GLenum>(target), static_cast<GLenum>(p.name), p.i);
        else if (p.kind == 1)
            glTexParameterf(static_cast<GLenum>(target), static_cast<GLenum>(p.name), p.f[0]);
        else
            glTexParameterfv(static_cast<GLenum>(target), static_cast<GLenum>(p.name), p.f);
    }
}
