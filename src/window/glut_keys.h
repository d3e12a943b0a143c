// FreeGLUT's key callbacks translated into the input layer's neutral key
// events. Main thread only.
#pragma once

#include <cstdint>

// The key code of a FreeGLUT special key (GLUT_KEY_*), 0 for one the
// keyboard does not know.
int32_t glut_special_key_code(int glut_key);

// glutKeyboardFunc, glutKeyboardUpFunc, glutSpecialFunc and glutSpecialUpFunc
// for the current window.
void register_glut_key_callbacks();
