#version 400
uniform vec4 Color;
