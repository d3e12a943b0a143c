// A GL, GLU and GLEW that record their calls instead of drawing, linked
// into the test of the texture layer in place of the real libraries: the
// cached state switches can be checked without a display.
#pragma once

#include <string>
#include <vector>

struct recording_gl_record {
    // Each call as text, "glEnable(GL_BLEND)"; enums by name where known.
    std::vector<std::string> calls;
    // glGetError's answer after the next glTexImage2D (then GL_NO_ERROR again).
    unsigned tex_image_error = 0;
    unsigned next_texture = 1;
    // The window's look-up of the GL extensions: whether it has run, and
    // how often it was asked for.
    bool extensions_looked_up = true;
    int extension_look_ups = 0;
};
extern recording_gl_record recording_gl;

// Forgets the calls and answers; the separate blend function present.
void reset_recording_gl();
// Whether the driver offers the separate blend function (GLEW's pointer).
void recording_gl_has_blend_func_separate(bool present);
// The calls since the last take, and forgets them.
std::vector<std::string> take_gl_calls();
