#version 400
uniform samplerCube Cube;
uniform vec3 Dir;
out vec4 FragColor;
void main() { FragColor = texture(Cube, Dir); }
