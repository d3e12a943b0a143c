// The character codes the window types for the bytes its toolkit delivers.
#pragma once

#include <cstdint>

// The character code that FreeGLUT's character byte (Latin-1 on X11) types:
// ASCII as it is, a Latin-1 letter its code page 437 code, -1 for a
// character code page 437 lacks (it types nothing).
int32_t glut_character_code(unsigned char byte);
