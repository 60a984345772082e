// Every base-256 digit of a pick id must survive the picking program's
// encoding, an RGBA8 store and the read-back. Needs a display (the gl label
// runs it); without one the test is skipped.
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl/picking.h"
#include "gl/shader_program.h"

// Draws 256 one-pixel-wide quads into an off-screen 256 x 1 RGBA8 renderbuffer with the picking
// program, giving column d the id d + 256 d. It then reads the pixels back once as bytes and once
// as floats, and checks that the red and green bytes and the red float each decode to d. The GLUT
// window exists only to supply the current GL context that glewInit and every later GL call need.
TEST(PickDigitsGL, EveryDigitSurvivesOneRender) {
    // Both variables must be set; without either, the test is skipped rather than failed.
    if (!std::getenv("DISPLAY") || !std::getenv("ZQ_GL_UNIT")) GTEST_SKIP() << "needs a display";
    int argc = 1;
    char name[] = "pick_digits";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    int win = glutCreateWindow("pick digits");
    ASSERT_GT(win, 0);
    ASSERT_EQ(glewInit(), GLEW_OK);

    GLuint fbo = 0, color = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    // One pixel for each digit value 0 to 255.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 256, 1);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 256, 1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    ShaderProgram p;
    ASSERT_TRUE(p.compileSource(kPickVertexSource, GL_VERTEX_SHADER));
    ASSERT_TRUE(p.compileSource(kPickFragmentSource, GL_FRAGMENT_SHADER));
    ASSERT_TRUE(p.link());
    GLuint prog = static_cast<GLuint>(p.programHandle);
    glUseProgram(prog);
    // With an identity MVP the quad's coordinates are clip coordinates, so x from -1 to 1 spans
    // the whole 256-pixel viewport.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(prog, "MVP"), 1, GL_FALSE, identity);
    GLint id_location = glGetUniformLocation(prog, "ObjectId");
    // A negative location means the linked program has no active ObjectId uniform, so glUniform1i
    // below would set nothing.
    ASSERT_GE(id_location, 0);

    // Column d of the 256 x 1 target is drawn with the id d + 256 d (so the
    // red and green digits are both d).
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glEnableVertexAttribArray(0);
    for (int d = 0; d < 256; ++d) {
        // Each quad is 2/256 wide in clip space, one pixel: for d = 0, x0 = -1 and x1 =
        // -0.9921875, which covers column 0 only.
        float x0 = -1.0f + 2.0f * d / 256.0f, x1 = -1.0f + 2.0f * (d + 1) / 256.0f;
        const float quad[12] = {x0, -1, 0, x1, -1, 0, x0, 1, 0, x1, 1, 0};
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glUniform1i(id_location, d + 256 * d);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
    std::vector<unsigned char> bytes(256 * 4);
    std::vector<float> floats(256 * 4);
    glReadPixels(0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // The same stored pixels read as floats test the float decoding path separately from the byte
    // one.
    glReadPixels(0, 0, 256, 1, GL_RGBA, GL_FLOAT, floats.data());
    // One check here catches an error raised by any earlier call, since glGetError reports errors
    // recorded since it was last called.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (int d = 0; d < 256; ++d) {
        // Pixel d starts at byte 4 d, with red first and green next.
        EXPECT_EQ(pick_digit_from_byte(bytes[4 * d]), d) << "red digit " << d;
        EXPECT_EQ(pick_digit_from_byte(bytes[4 * d + 1]), d) << "green digit " << d;
        EXPECT_EQ(pick_digit_from_float(floats[4 * d]), d) << "red digit (float) " << d;
    }
    glutDestroyWindow(win);
}
