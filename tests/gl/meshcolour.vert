#version 400
layout (location = 0) in vec3 VertexPosition;
layout (location = 2) in vec3 VertexColour;
layout (location = 3) in float VertexGauss;
layout (location = 4) in float VertexMean;
uniform mat4 MVP;
out vec3 Colour;
out vec2 Curvature;
void main()
{
    Colour = VertexColour;
    Curvature = vec2(VertexGauss, VertexMean);
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
