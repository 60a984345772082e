#version 400
uniform vec4 Color;
in float Shade;
out vec4 FragColor;
void main()
{
    FragColor = vec4(Color.rgb * Shade, Color.a);
}
