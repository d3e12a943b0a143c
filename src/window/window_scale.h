// The window's integer scale: every frame pixel drawn as a block of
// scale x scale window pixels, so text stays as sharp as at 1 x.
#pragma once

#include <cstdint>

constexpr int32_t max_window_scale = 8;

// The scale a --scale value asks for: a whole number from 1 to
// max_window_scale, else 0.
int32_t parse_window_scale(const char* text);

// What the display offers, as far as it is known.
struct display_facts {
    double dpi = 0;                                // dots per inch; 0 unknown
    int32_t monitor_width = 0, monitor_height = 0; // pixels; 0 unknown
};

// The default: the scale that matches the display's resolution (96 dpi is
// 1 x, so 192 dpi is 2 x; the nearest whole number), but no larger than
// keeps the window within 80 % of the monitor's width and height; at least 1.
int32_t choose_window_scale(const display_facts& display, int32_t frame_width,
                            int32_t frame_height);
