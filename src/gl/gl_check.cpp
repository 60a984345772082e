/*
 * Drains GL's error queue, printing each pending error with the caller's line and GLU's text for
 * it, and reports whether any was found.
 */
#include "gl/gl_check.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdio>

int gl_check(int line) {
    int any = 0;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        std::printf("glError in file %s @ line %d: %s\n", "src\\zqglinit", line,
                    reinterpret_cast<const char*>(gluErrorString(e)));
        any = 1;
    }
    return any;
}
