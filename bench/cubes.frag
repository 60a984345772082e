#version 400
uniform vec4 Color;
out vec4 FragColor;
void main() { FragColor = Color; }
