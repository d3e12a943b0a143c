// Checks of what a window shows when the frame is drawn scaled: sampled
// against the frame read back at its own size, with the palette and the
// black bars around it.
#pragma once

#include "harness.h"

namespace e2e {

// Samples the screen at the centre of every frame pixel mapped into the
// rectangle (x1, y1)-(x1 + w - 1, y1 + h - 1), leaving out the cursor's cell;
// true when at most 2 % as many samples differ from the windowed frame as
// the frame has lit pixels (the text is a small part of a black screen).
struct stretch_check {
    int differ = 0, lit = 0;
    bool ok() const { return lit > 0 && differ * 50 <= lit; }
};
inline stretch_check stretched(const image& win, const image& frame, int x1, int y1, int w, int h) {
    stretch_check r;
    if (win.width < x1 + w || win.height < y1 + h || frame.width < 640 || frame.height < 400) {
        r.differ = 640 * 400;
        return r;
    }
    for (int fy = 0; fy < 400; ++fy)
        for (int fx = 0; fx < 640; ++fx) {
            if (fy / 16 == 2 && fx / 8 == 2) continue;
            int wx = x1 + static_cast<int>((fx + 0.5) * w / 640.0);
            int wy = y1 + static_cast<int>((fy + 0.5) * h / 400.0);
            r.differ += win.at(wx, wy) != frame.at(fx, fy);
            r.lit += frame.at(fx, fy) != 0;
        }
    return r;
}

inline int count_not_palette(const image& img, const text_font& font) {
    int n = 0;
    for (uint32_t p : img.pixels) {
        bool known = false;
        for (uint32_t c : font.text_colours) known |= c == p;
        n += !known;
    }
    return n;
}

inline bool all_black(const image& img, int x1, int y1, int x2, int y2) {
    if (img.width <= x2 || img.height <= y2) return false;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (img.at(x, y) != 0) return false;
    return true;
}

} // namespace e2e
