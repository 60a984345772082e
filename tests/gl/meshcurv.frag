#version 400
in vec3 Colour;
in vec2 Curvature;
out vec4 FragColor;
// The normalised curvatures as red (Gaussian) and green (mean).
void main() { FragColor = vec4(Curvature, 0.0, 1.0); }
