// The program's icon: small text screens drawn cell by cell with the
// built-in code page 437 glyphs in the VGA text colours, so the icon looks
// like what the window shows. Pure; the build-time generator and the tests
// use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One square picture, 0xAARRGGBB, row after row from the top.
struct icon_picture {
    int size = 0;
    std::vector<uint32_t> argb;
    uint32_t at(int x, int y) const { return argb[static_cast<size_t>(y) * size + x]; }
};

// How one size is drawn: rows of cells (code page 437 bytes) with one
// attribute letter per cell (see icon_attribute), each glyph pixel drawn as
// a block of pixel_width x pixel_height icon pixels.
struct icon_layout {
    int size;
    int pixel_width, pixel_height;
    std::vector<std::string> text;
    std::vector<std::string> attributes;
};

// The text attribute (bits 0-3 foreground, 4-6 background) of a layout's
// attribute letter: f frame, d digit, o operator, r result.
int icon_attribute(char letter);

// The layouts of every size the program ships, smallest first: 16, 32, 48
// and 64 pixels drawn from their own cells, 128 and 256 the 64-pixel
// picture at two and four times its size.
const std::vector<icon_layout>& icon_layouts();

// Draws layout with the 8 x 16 glyph table (one byte per pixel, non-zero
// foreground; glyph c at c * 128) and the 16 text colours of palette (alpha
// ignored; the icon is opaque). An empty picture when the layout does not
// fill its size exactly.
icon_picture draw_icon(const icon_layout& layout, const uint8_t* glyphs_8x16,
                       const uint32_t* palette);
