#version 400
layout (location = 0) in vec3 VertexPosition;
layout (location = 1) in vec3 VertexNormal;
uniform mat4 MVP;
uniform mat3 NormalMatrix;
out float Shade;
void main()
{
    vec3 n = normalize(NormalMatrix * VertexNormal);
    Shade = 0.4 + 0.6 * max(n.z, 0.0);
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
