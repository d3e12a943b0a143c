// The program's icon: a small text screen, blue with a yellow frame, that
// shows a sum in the built-in code page 437 glyphs and the VGA text colours,
// so the icon looks like what the window shows. Each size is laid out for
// itself: a glyph or two at 16 pixels, a sum that keeps clear of the frame
// from 32 on, everything centred. Pure; the build-time generator and the
// tests use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One square picture, 0xAARRGGBB, row after row from the top.
struct icon_picture {
    int size = 0;
    std::vector<uint32_t> argb;
    uint32_t at(int x, int y) const { return argb[static_cast<size_t>(y * size + x)]; }
};

// How one size is drawn. The screen is a blue square `margin` pixels in from
// every edge (transparent outside it). Each frame line is a square outline
// `line_width` pixels wide, its outer edge frame_insets[i] pixels in from the
// icon's edge. The text rows (code page 437 bytes, one attribute letter per
// cell, see icon_attribute; all rows as long) are drawn with the 8-pixel-wide
// glyphs of the font_height (8 or 16) table, each glyph pixel as a scale x
// scale block, row_gap pixels between rows; the block of cells is centred in
// the square.
struct icon_layout {
    int size;
    int margin;
    std::vector<int> frame_insets;
    int line_width;
    int font_height;
    int scale;
    int row_gap;
    std::vector<std::string> text;
    std::vector<std::string> attributes;
};

// The text attribute (bits 0-3 foreground, 4-6 background) of a layout's
// attribute letter: f frame, d digit, o operator, r result.
int icon_attribute(char letter);

// The layouts of every size the program ships, smallest first: 16, 32, 48,
// 64, 128 and 256 pixels.
const std::vector<icon_layout>& icon_layouts();

// Where a layout puts things, in icon pixels: the screen square, the inside
// of the innermost frame line (the screen when there is no frame), and the
// box of the text's lit pixels.
struct icon_box {
    int left, top, right, bottom; // right and bottom exclusive
};
struct icon_geometry {
    icon_box screen, inside, text;
};
// The text's lit pixels are centred in the square (to the pixel above and
// left when the difference is odd); text_x, text_y (when not null) get where
// the block's first cell goes. False when the layout does not fit its size:
// a frame line outside the screen or not a pixel apart from the next, rows
// of different lengths, nothing lit, or the text not clear of the innermost
// frame line (or the screen's edge) by a pixel.
bool icon_geometry_of(const icon_layout& layout, const uint8_t* glyphs_8x8,
                      const uint8_t* glyphs_8x16, icon_geometry* out, int* text_x = nullptr,
                      int* text_y = nullptr);

// Draws layout with the glyph tables (one byte per pixel, non-zero
// foreground; 8 x 8 glyph c at c * 64, 8 x 16 at c * 128) and the 16 text
// colours of palette (alpha ignored). An empty picture when the layout does
// not fit its size.
icon_picture draw_icon(const icon_layout& layout, const uint8_t* glyphs_8x8,
                       const uint8_t* glyphs_8x16, const uint32_t* palette);
