// The program's icon in the sizes the window offers its window manager,
// generated at build time (tools/icongen) from the built-in glyphs and VGA
// colours.
#pragma once

#include <cstdint>

struct window_icon {
    int32_t size;         // size x size pixels
    const uint32_t* argb; // 0xAARRGGBB, row after row from the top
};
// Smallest first.
extern const window_icon window_icons[];
extern const int window_icon_count;
