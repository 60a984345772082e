#version 400
// Each triangle with its neighbours' far vertices in: the triangle out.
layout (triangles_adjacency) in;
layout (triangle_strip, max_vertices = 3) out;
void main() {
    for (int k = 0; k < 6; k += 2) {
        gl_Position = gl_in[k].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}
