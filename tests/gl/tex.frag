#version 400
uniform sampler2D Tex;
in vec2 TexCoord;
out vec4 FragColor;
void main() { FragColor = texture(Tex, TexCoord); }
