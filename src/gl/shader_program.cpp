/*
 * Builds a GLSL program object step by step. ensureProgram creates the program the first time any
 * operation needs it. compileFromFile collects the file's bytes in `source`, and compileSource
 * compiles the text as one stage and attaches it only if it compiled. link links at most once. Any
 * failure leaves the GL message in `logText`. uniformType asks the linked program for a uniform's
 * GL type.
 */
#include "gl/shader_program.h"

#include <GL/glew.h>

#include <vector>

bool ShaderProgram::ensureProgram() {
    // A handle above zero means the program already exists; glCreateProgram returns 0 when it
    // fails, so 0 also serves as "none yet".
    if (programHandle > 0) return true;
    programHandle = static_cast<int32_t>(glCreateProgram());
    if (programHandle == 0) {
        logText = "Unable to create shader program.";
        return false;
    }
    return true;
}

bool ShaderProgram::resetSource() {
    if (!ensureProgram()) return false;
    // str("") empties the text, and clear() resets any error flags a failed earlier write left, so
    // later puts are not ignored.
    source.str(std::string());
    source.clear();
    return true;
}

bool ShaderProgram::appendFile(std::FILE* file) {
    for (;;) {
        int c = std::fgetc(file);
        // fgetc returns EOF both at the end and on a read error; ferror tells the two apart, so
        // only a clean end returns true.
        if (c == EOF) return !std::ferror(file);
        source.put(static_cast<char>(c));
    }
}

bool ShaderProgram::compileFromFile(std::FILE* file, uint32_t type) {
    if (!resetSource()) return false;
    if (!appendFile(file)) return false;
    return compileSource(source.str(), type);
}

bool ShaderProgram::compileSource(const std::string& text, uint32_t type) {
    if (!ensureProgram()) return false;
    GLuint shader = glCreateShader(type);
    const GLchar* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // Only a stage that compiled is attached; a failed one never reaches the program.
    if (ok == GL_TRUE) {
        glAttachShader(static_cast<GLuint>(programHandle), shader);
        return true;
    }
    logText.clear();
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // With no log from GL, `logText` stays empty after the clear above, and the call still reports
    // failure.
    if (length < 1) return false;
    // The extra zero byte keeps the text terminated even if GL writes all `length` bytes.
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, log.data());
    logText = log.data();
    std::printf("%s", logText.c_str());
    return false;
}

bool ShaderProgram::link() {
    // Once linked, the program is never linked again, so stages compiled after that do not take
    // effect through this call.
    if (linked) return true;
    if (programHandle <= 0) return false;
    GLuint p = static_cast<GLuint>(programHandle);
    glLinkProgram(p);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) {
        linked = true;
        return true;
    }
    logText.clear();
    GLint length = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
        GLsizei written = 0;
        glGetProgramInfoLog(p, length, &written, log.data());
        logText = log.data();
    }
    return false;
}

int32_t ShaderProgram::uniformType(const char* name) {
    if (programHandle <= 0) return -1;
    GLuint p = static_cast<GLuint>(programHandle);
    // The location check comes first, so a name that is unknown or inactive returns -1 before any
    // index query.
    if (glGetUniformLocation(p, name) < 0) return -1;
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(p, 1, &name, &index);
    if (index == GL_INVALID_INDEX) return -1;
    GLint max_length = 0;
    glGetProgramiv(p, GL_ACTIVE_UNIFORM_MAX_LENGTH, &max_length);
    // The buffer holds at least one byte, even when GL reports a maximum name length of 0.
    std::vector<char> buffer(static_cast<size_t>(max_length > 0 ? max_length : 1));
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(p, index, static_cast<GLsizei>(buffer.size()), &length, &size, &type, buffer.data());
    return static_cast<int32_t>(type);
}
