/*
 * Derives the integer scale from an option's text or from display facts, with max_window_scale
 * bounding both.
 */
#include "window/window_scale.h"

#include <algorithm>
#include <cmath>

int32_t parse_window_scale(const char* text) {
    // Testing the first character first keeps an empty string from being read past its end; "10"
    // and "08" fail here, "9" at the limit below.
    if (!text || text[0] < '1' || text[0] > '9' || text[1] != '\0') return 0;
    int32_t scale = text[0] - '0';
    return scale <= max_window_scale ? scale : 0;
}

int32_t choose_window_scale(const display_facts& display, int32_t frame_width,
                            int32_t frame_height) {
    constexpr double base_dpi = 96.0;
    int32_t scale = 1;
    if (display.dpi > 0 && std::isfinite(display.dpi))
        scale = static_cast<int32_t>(
            std::lround(std::min(display.dpi / base_dpi, double{max_window_scale})));
    if (display.monitor_width > 0 && display.monitor_height > 0 && frame_width > 0 &&
        frame_height > 0) {
        // Whole pixels of 80 % of the monitor, in integers to stay exact.
        int32_t fit = std::min(display.monitor_width * 4 / (frame_width * 5),
                               display.monitor_height * 4 / (frame_height * 5));
        // A 640x400 frame on 1920x1080 fits twice, so 192 dpi or more gives 2. A fit of 0 is
        // raised to 1 below.
        scale = std::min(scale, fit);
    }
    return std::clamp(scale, 1, max_window_scale);
}
