out vec4 FragColor;
void main() { FragColor = Color; }