# The 1000-cube frame drawn with PyOpenGL: the same cube arrays, program,
# per-cube MVP and colour uniforms and draw calls; argv[1] frames after one
# warm-up frame, each swapped and finished.
import sys, ctypes, math
from OpenGL.GL import *
from OpenGL.GLUT import *

frames = int(sys.argv[1])
glutInit(sys.argv)
glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH)
glutInitWindowSize(400, 400)
glutCreateWindow(b"bench")
here = sys.path[0]
def shader(kind, name):
    s = glCreateShader(kind)
    glShaderSource(s, open(here + "/" + name).read())
    glCompileShader(s)
    return s
prog = glCreateProgram()
glAttachShader(prog, shader(GL_VERTEX_SHADER, "cubes.vert"))
glAttachShader(prog, shader(GL_FRAGMENT_SHADER, "cubes.frag"))
glLinkProgram(prog)
corners = [(-.5,-.5,.5),(.5,-.5,.5),(.5,.5,.5),(-.5,.5,.5),(.5,-.5,.5),(.5,-.5,-.5),(.5,.5,-.5),(.5,.5,.5),
           (-.5,-.5,-.5),(-.5,.5,-.5),(.5,.5,-.5),(.5,-.5,-.5),(-.5,-.5,.5),(-.5,.5,.5),(-.5,.5,-.5),(-.5,-.5,-.5),
           (-.5,-.5,.5),(-.5,-.5,-.5),(.5,-.5,-.5),(.5,-.5,.5),(-.5,.5,.5),(.5,.5,.5),(.5,.5,-.5),(-.5,.5,-.5)]
pos = (ctypes.c_float * 72)(*[c for v in corners for c in v])
idx = (ctypes.c_uint * 36)(*[i for f in range(6) for i in (4*f, 4*f+1, 4*f+2, 4*f, 4*f+2, 4*f+3)])
vao = glGenVertexArrays(1)
glBindVertexArray(vao)
glBindBuffer(GL_ARRAY_BUFFER, glGenBuffers(1))
glBufferData(GL_ARRAY_BUFFER, ctypes.sizeof(pos), pos, GL_STATIC_DRAW)
glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, None)
glEnableVertexAttribArray(0)
glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, glGenBuffers(1))
glBufferData(GL_ELEMENT_ARRAY_BUFFER, ctypes.sizeof(idx), idx, GL_STATIC_DRAW)
glEnable(GL_DEPTH_TEST)
mvp_loc = glGetUniformLocation(prog, "MVP")
col_loc = glGetUniformLocation(prog, "Color")
n, f, t = 0.3, 100.0, 1.0
proj = [1/t,0,0,0, 0,1/t,0,0, 0,0,-(f+n)/(f-n),-1, 0,0,-2*f*n/(f-n),0]
cubes = []
for k in range(1000):
    x, y = k % 40, k // 40
    tx, ty, tz = (x - 19.5) * 1.25, (y - 12) * 1.25, -60.0
    m = list(proj)
    m[12] = proj[0]*tx; m[13] = proj[5]*ty; m[14] = proj[10]*tz + proj[14]; m[15] = -tz
    cubes.append(((ctypes.c_float * 16)(*m), (x / 40.0, y / 25.0, 0.5, 1.0)))
def frame():
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)
    glUseProgram(prog)
    glBindVertexArray(vao)
    for m, c in cubes:
        glUniformMatrix4fv(mvp_loc, 1, GL_FALSE, m)
        glUniform4f(col_loc, *c)
        glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_INT, None)
    glutSwapBuffers()
    glFinish()
frame()
for _ in range(frames):
    frame()
