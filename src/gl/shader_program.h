// A GLSL program: stages compiled from open files or source text, attached
// at once, linked once. Every operation but construction and destruction
// runs on the GL thread with a current context.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

class ShaderProgram {
public:
    int32_t programHandle = 0;
    bool linked = false;
    std::string logText;
    std::ostringstream source;

    // Compiles the file's bytes from its current position to its end.
    bool compileFromFile(std::FILE* file, uint32_t type);
    // Makes the program object when there is none and empties `source`.
    bool resetSource();
    // Appends the file's bytes to `source`; false on a read error.
    bool appendFile(std::FILE* file);
    bool compileSource(const std::string& text, uint32_t type);
    bool link();
    // The GL type of the active uniform `name`, -1 when it has no location.
    int32_t uniformType(const char* name);

private:
    bool ensureProgram();
};
