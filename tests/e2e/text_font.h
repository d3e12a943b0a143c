// The glyphs and colours the end-to-end tests decode the window's pixels
// with: the program's own 8x16 code page 437 table and its 16 text colours,
// so that a decoded cell means exactly what the program drew.
#pragma once

#include <cstdint>

namespace e2e {

struct text_font {
    // 256 glyphs of 16 rows of 8 bytes; a non-zero byte is foreground.
    const uint8_t* glyphs_8x16;
    // The 16 text colours as 0xRRGGBB.
    uint32_t text_colours[16];
};

const text_font& program_font();

} // namespace e2e
