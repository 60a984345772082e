// Printing pending GL errors of the drawing code.
#pragma once

// Prints and clears every pending GL error, each with `line` (the place of
// the check); 1 when at least one was pending, else 0 (GL thread).
int gl_check(int line);
