#version 400
in vec3 Colour;
in vec2 Curvature;
out vec4 FragColor;
// White wherever the mesh covers the window.
void main() { FragColor = vec4(1.0); }
