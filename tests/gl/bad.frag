#version 400
void main() { gl_FragColor = undeclared; }
