/*
 * Replaces the GL, GLU and GLEW entry points that the code under test links against with functions
 * that draw nothing and write each call as a line of text. The lines gather in recording_gl.calls
 * in the order the calls were made, and take_gl_calls hands them to a test and empties the list.
 * What a test arranges beforehand, such as a failing texture upload or an absent blend function,
 * steers the answers given here. All of this is global, so reset_recording_gl has to run before
 * each test that compares calls.
 */
#include "recording_gl.h"

#include <GL/glew.h>

#include <GL/glu.h>

#include <cstdio>

recording_gl_record recording_gl;

namespace {

// What glGetError reports next.
GLenum pending_error = GL_NO_ERROR;

// Spells a GL constant as source code does, so that expected calls can be written out readably.
// Only the number is looked at: GL_ONE is 1, so another constant with the value 1 would also print
// as GL_ONE, and a second case with a value already listed does not compile. Unlisted values come
// out in hexadecimal, 2929 as "0xB71".
std::string name_of(GLenum e) {
    switch (e) {
    case GL_TEXTURE_2D: return "GL_TEXTURE_2D";
    case GL_BLEND: return "GL_BLEND";
    case GL_COLOR_MATERIAL: return "GL_COLOR_MATERIAL";
    case GL_LIGHTING: return "GL_LIGHTING";
    case GL_VERTEX_ARRAY: return "GL_VERTEX_ARRAY";
    case GL_TEXTURE_COORD_ARRAY: return "GL_TEXTURE_COORD_ARRAY";
    case GL_TEXTURE_MIN_FILTER: return "GL_TEXTURE_MIN_FILTER";
    case GL_TEXTURE_MAG_FILTER: return "GL_TEXTURE_MAG_FILTER";
    case GL_TEXTURE_WRAP_S: return "GL_TEXTURE_WRAP_S";
    case GL_TEXTURE_WRAP_T: return "GL_TEXTURE_WRAP_T";
    case GL_NEAREST: return "GL_NEAREST";
    case GL_LINEAR: return "GL_LINEAR";
    case GL_CLAMP_TO_EDGE: return "GL_CLAMP_TO_EDGE";
    case GL_REPEAT: return "GL_REPEAT";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_ONE: return "GL_ONE";
    case GL_PROJECTION: return "GL_PROJECTION";
    case GL_MODELVIEW: return "GL_MODELVIEW";
    case GL_FRAMEBUFFER_EXT: return "GL_FRAMEBUFFER_EXT";
    case GL_TRIANGLE_STRIP: return "GL_TRIANGLE_STRIP";
    case GL_SCISSOR_TEST: return "GL_SCISSOR_TEST";
    default: break;
    }
    // The longest result is "0x", eight digits and the terminator, 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", e);
    return text;
}

void record(std::string call) {
    recording_gl.calls.push_back(std::move(call));
}

// %g prints whole numbers without a decimal point whatever their GL type, so 640.0 and 640 both
// give "640". It keeps six significant digits: 1234567 would become "1.23457e+06", so larger
// values can't be told apart exactly.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

extern "C" {

// GLEW's entry points are pointers that glewInit fills; here they point at
// recorders, or stay null where a test says the driver lacks them.
void GLAPIENTRY record_bind_framebuffer(GLenum target, GLuint framebuffer) {
    record("glBindFramebufferEXT(" + name_of(target) + ", " + number(framebuffer) + ")");
}
void GLAPIENTRY record_gen_framebuffers(GLsizei n, GLuint* names) {
    // Framebuffers draw their names from the same counter as textures, so one number never stands
    // for both within a test.
    for (GLsizei i = 0; i < n; ++i) names[i] = recording_gl.next_texture++;
    record("glGenFramebuffersEXT(" + number(n) + ")");
}
void GLAPIENTRY record_delete_framebuffers(GLsizei n, const GLuint*) {
    record("glDeleteFramebuffersEXT(" + number(n) + ")");
}
void GLAPIENTRY record_framebuffer_texture(GLenum, GLenum, GLenum, GLuint texture, GLint) {
    record("glFramebufferTexture2DEXT(" + number(texture) + ")");
}
void GLAPIENTRY record_blend_func_separate(GLenum a, GLenum b, GLenum c, GLenum d) {
    record("glBlendFuncSeparateEXT(" + name_of(a) + ", " + name_of(b) + ", " + name_of(c) + ", " +
           name_of(d) + ")");
}

// GLEW's headers define glBindFramebufferEXT and the like as macros for these variables, so calls
// in the code under test go through them to the recorders.
PFNGLBINDFRAMEBUFFEREXTPROC __glewBindFramebufferEXT = record_bind_framebuffer;
PFNGLGENFRAMEBUFFERSEXTPROC __glewGenFramebuffersEXT = record_gen_framebuffers;
PFNGLDELETEFRAMEBUFFERSEXTPROC __glewDeleteFramebuffersEXT = record_delete_framebuffers;
PFNGLFRAMEBUFFERTEXTURE2DEXTPROC __glewFramebufferTexture2DEXT = record_framebuffer_texture;
PFNGLBLENDFUNCSEPARATEEXTPROC __glewBlendFuncSeparateEXT = record_blend_func_separate;

void GLAPIENTRY glGenTextures(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) names[i] = recording_gl.next_texture++;
    record("glGenTextures(" + number(n) + ")");
}
void GLAPIENTRY glDeleteTextures(GLsizei n, const GLuint*) {
    record("glDeleteTextures(" + number(n) + ")");
}
void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
    record("glBindTexture(" + name_of(target) + ", " + number(texture) + ")");
}
// Reading the error clears it, as in GL. The call itself is not recorded, so error checks don't
// show up in the expected lists.
GLenum GLAPIENTRY glGetError() {
    GLenum e = pending_error;
    pending_error = GL_NO_ERROR;
    return e;
}
void GLAPIENTRY glTexImage2D(GLenum, GLint, GLint, GLsizei width, GLsizei height, GLint, GLenum,
                             GLenum, const void*) {
    record("glTexImage2D(" + number(width) + ", " + number(height) + ")");
    // The error a test asked for is handed to the next glGetError and then withdrawn, so just one
    // upload fails: with GL_INVALID_VALUE set, the first upload reports it and the second reports
    // GL_NO_ERROR.
    pending_error = recording_gl.tex_image_error;
    recording_gl.tex_image_error = GL_NO_ERROR;
}
void GLAPIENTRY glTexSubImage2D(GLenum, GLint, GLint, GLint y, GLsizei width, GLsizei height,
                                GLenum, GLenum, const void*) {
    // The row offset is written only when it isn't zero: a whole 4 x 2 image gives
    // "glTexSubImage2D(4, 2)", its second row alone "glTexSubImage2D(y 1, 4, 1)".
    if (y == 0)
        record("glTexSubImage2D(" + number(width) + ", " + number(height) + ")");
    else
        record("glTexSubImage2D(y " + number(y) + ", " + number(width) + ", " + number(height) +
               ")");
}
void GLAPIENTRY glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    record("glScissor(" + number(x) + ", " + number(y) + ", " + number(width) + ", " +
           number(height) + ")");
}
void GLAPIENTRY glTexParameterf(GLenum, GLenum name, GLfloat value) {
    // The constant arrives as a float; GL_LINEAR is 9729, which a float holds exactly, so the cast
    // back finds its name.
    record("glTexParameterf(" + name_of(name) + ", " + name_of(static_cast<GLenum>(value)) + ")");
}
void GLAPIENTRY glTexParameteri(GLenum, GLenum name, GLint value) {
    record("glTexParameteri(" + name_of(name) + ", " + name_of(static_cast<GLenum>(value)) + ")");
}
void GLAPIENTRY glEnable(GLenum cap) {
    record("glEnable(" + name_of(cap) + ")");
}
void GLAPIENTRY glDisable(GLenum cap) {
    record("glDisable(" + name_of(cap) + ")");
}
void GLAPIENTRY glEnableClientState(GLenum a) {
    record("glEnableClientState(" + name_of(a) + ")");
}
void GLAPIENTRY glBlendFunc(GLenum a, GLenum b) {
    record("glBlendFunc(" + name_of(a) + ", " + name_of(b) + ")");
}
void GLAPIENTRY glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    record("glColor4f(" + number(r) + ", " + number(g) + ", " + number(b) + ", " + number(a) + ")");
}
void GLAPIENTRY glMatrixMode(GLenum mode) {
    record("glMatrixMode(" + name_of(mode) + ")");
}
void GLAPIENTRY glLoadIdentity() {
    record("glLoadIdentity");
}
void GLAPIENTRY glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    record("glOrtho(" + number(l) + ", " + number(r) + ", " + number(b) + ", " + number(t) + ", " +
           number(n) + ", " + number(f) + ")");
}
void GLAPIENTRY glScalef(GLfloat x, GLfloat y, GLfloat z) {
    record("glScalef(" + number(x) + ", " + number(y) + ", " + number(z) + ")");
}
void GLAPIENTRY glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    record("glTranslatef(" + number(x) + ", " + number(y) + ", " + number(z) + ")");
}
void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    record("glViewport(" + number(x) + ", " + number(y) + ", " + number(w) + ", " + number(h) +
           ")");
}
void GLAPIENTRY glVertexPointer(GLint, GLenum, GLsizei, const void*) {
    // The address is left out because it can differ from run to run, and tests compare whole call
    // lists.
    record("glVertexPointer");
}
void GLAPIENTRY glTexCoordPointer(GLint, GLenum, GLsizei, const void*) {
    record("glTexCoordPointer");
}
void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    record("glDrawArrays(" + name_of(mode) + ", " + number(first) + ", " + number(count) + ")");
}
GLint GLAPIENTRY gluBuild2DMipmaps(GLenum, GLint, GLsizei width, GLsizei height, GLenum, GLenum,
                                   const void*) {
    record("gluBuild2DMipmaps(" + number(width) + ", " + number(height) + ")");
    // Zero is GLU's success, so the mipmap fallback always works here.
    return 0;
}
void GLAPIENTRY gluOrtho2D(GLdouble l, GLdouble r, GLdouble b, GLdouble t) {
    record("gluOrtho2D(" + number(l) + ", " + number(r) + ", " + number(b) + ", " + number(t) +
           ")");
}

} // extern "C"

void reset_recording_gl() {
    recording_gl = recording_gl_record{};
    // The pending error and the blend pointer live outside the record, so clearing the record
    // alone would carry them into the next test.
    pending_error = GL_NO_ERROR;
    recording_gl_has_blend_func_separate(true);
}

void recording_gl_has_blend_func_separate(bool present) {
    // A null pointer is how GLEW shows that a driver lacks a function. The choice holds until it
    // is changed or reset.
    __glewBlendFuncSeparateEXT = present ? record_blend_func_separate : nullptr;
}

std::vector<std::string> take_gl_calls() {
    std::vector<std::string> calls;
    // The swap leaves the record empty, so each call returns only what was issued since the
    // previous one; tests also use it to drop the calls of their set-up.
    calls.swap(recording_gl.calls);
    return calls;
}

// The window's look-up of the GL extensions: here the tests set
// framebuffer_objects_supported themselves.
void load_gl_extensions() {
    // Counts every call, even when the extensions are already known, so a test can check both that
    // no look-up happened and that exactly one did.
    ++recording_gl.extension_look_ups;
    recording_gl.extensions_looked_up = true;
}

bool gl_extensions_looked_up() {
    return recording_gl.extensions_looked_up;
}
