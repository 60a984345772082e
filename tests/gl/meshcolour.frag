#version 400
in vec3 Colour;
in vec2 Curvature;
out vec4 FragColor;
void main() { FragColor = vec4(Colour, 1.0); }
