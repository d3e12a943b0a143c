#include "window/present.h"

#include <cmath>
#include <cstdlib>

presentation_state_record presentation;

present_geometry compute_present_rect(const present_inputs& in) {
    present_geometry g;
    int32_t fw = in.frame_width, fh = in.frame_height;
    int32_t ww = in.window_width, wh = in.window_height;
    int32_t keep_aspect = 0;
    if (in.fullscreen_mode < 1) {
        // A window held at the frame's size that a window manager keeps at
        // another size anyway (tiled, maximised, its own full screen) shows
        // the whole frame, scaled to fit with its aspect kept, rather than
        // a corner of it.
        keep_aspect = in.resize_mode == 0;
        if (in.resize_mode == 2) g.smooth = 1;
    } else {
        keep_aspect = in.fullscreen_mode == 2;
        g.smooth = in.fullscreen_smooth;
    }
    // Windowed at the size held (the frame times the integer window scale),
    // every frame pixel is a sharp block of scale x scale window pixels.
    const int32_t n =
        in.fullscreen_mode < 1 && in.resize_mode == 0 && in.window_scale > 1 ? in.window_scale : 1;
    if (fw * n == ww && fh * n == wh) {
        g.x1 = 0, g.y1 = 0, g.x2 = ww - 1, g.y2 = wh - 1;
        g.scale_x = g.scale_y = static_cast<float>(n);
        g.smooth = 0;
        return g;
    }
    float window_aspect = static_cast<float>(ww) / static_cast<float>(wh);
    float frame_aspect = static_cast<float>(fw) / static_cast<float>(fh);
    if (!keep_aspect || window_aspect == frame_aspect) {
        g.x1 = 0, g.y1 = 0, g.x2 = ww - 1, g.y2 = wh - 1;
    } else if (window_aspect <= frame_aspect) {
        int32_t h = static_cast<int32_t>(std::lround(static_cast<float>(ww) / frame_aspect));
        int32_t top = wh / 2 - h / 2;
        g.x1 = 0, g.y1 = top, g.x2 = ww - 1, g.y2 = top + h - 1;
        g.bar_kind = 2;
    } else {
        int32_t w = static_cast<int32_t>(std::lround(frame_aspect * static_cast<float>(wh)));
        int32_t left = ww / 2 - w / 2;
        g.x1 = left, g.y1 = 0, g.x2 = left + w - 1, g.y2 = wh - 1;
        g.bar_kind = 1;
    }
    g.scale_x = static_cast<float>(g.x2 - g.x1 + 1) / static_cast<float>(fw);
    g.scale_y = static_cast<float>(g.y2 - g.y1 + 1) / static_cast<float>(fh);
    return g;
}

present_rect frame_rect_to_window(const present_geometry& g, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2) {
    int32_t left = static_cast<int32_t>(std::lround(g.scale_x * static_cast<float>(x1))) + g.x1;
    int32_t top = static_cast<int32_t>(std::lround(g.scale_y * static_cast<float>(y1))) + g.y1;
    int32_t width =
        static_cast<int32_t>(g.scale_x * static_cast<float>(std::abs(x2 - x1) + 1) + 0.99f);
    int32_t height =
        static_cast<int32_t>(g.scale_y * static_cast<float>(std::abs(y2 - y1) + 1) + 0.99f);
    return {left, top, left + width - 1, top + height - 1};
}

fullscreen_state_record fullscreen_state;

void fullscreen_cycle() {
    auto& f = fullscreen_state;
    int32_t mode = f.fullscreen_mode.load(std::memory_order_relaxed);
    int32_t request = f.fullscreen_request.load(std::memory_order_relaxed);
    int32_t m = request == -1 ? mode : request;
    int32_t s = f.fullscreen_smooth.load(std::memory_order_relaxed);
    if (m == 2 && s == 1) {
        m = 0; // smoothing stays on
    } else if (s == 0 && m != 0) {
        f.fullscreen_smooth.store(1, std::memory_order_relaxed);
    } else {
        m = m + 1;
        f.fullscreen_smooth.store(0, std::memory_order_relaxed);
    }
    if (m != mode) f.fullscreen_request.store(m, std::memory_order_relaxed);
}

void reset_fullscreen_state() {
    fullscreen_state.fullscreen_request.store(-1);
    fullscreen_state.fullscreen_mode.store(0);
    fullscreen_state.fullscreen_smooth.store(0);
}
