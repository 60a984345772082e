#version 400
layout (location = 0) in vec3 VertexPosition;
layout (location = 1) in vec3 VertexNormal;
layout (location = 2) in vec3 VertexColour;
uniform mat4 MVP;
uniform mat3 NormalMatrix;
out vec3 Colour;
void main()
{
    vec3 n = normalize(NormalMatrix * VertexNormal);
    Colour = VertexColour * (0.4 + 0.6 * max(n.z, 0.0));
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
