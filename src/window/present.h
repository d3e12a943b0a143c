// Where a frame lands in the window: the pure geometry, and the window and
// presentation state that present_frame keeps on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

struct present_rect {
    int32_t x1, y1, x2, y2; // inclusive
};

struct present_geometry {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0; // window pixels covered by the frame, inclusive
    float scale_x = 1.0f, scale_y = 1.0f;   // window pixels per frame pixel
    int32_t smooth = 0;                     // draw with linear filtering
    int32_t bar_kind = 0;                   // 0 none, 1 bars left and right, 2 bars above and below
};

struct present_inputs {
    int32_t frame_width, frame_height;
    int32_t window_width, window_height;
    int32_t fullscreen_mode;   // 0 windowed, 1 stretched, 2 aspect kept
    int32_t fullscreen_smooth; // full-screen picture smoothed
    int32_t resize_mode;       // windowed: 0 held at the frame's size (scaled to fit with the
                               // aspect kept when held at another), 1 scaled, 2 scaled and smoothed
    int32_t window_scale = 1;  // windowed, resize_mode 0: the size held is this times the frame's
};

present_geometry compute_present_rect(const present_inputs& in);
// Frame pixels (inclusive) to window pixels under geometry g.
present_rect frame_rect_to_window(const present_geometry& g, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2);

// The full-screen state that Alt+Enter cycles and presentation applies.
// Writers: fullscreen_cycle on the main thread (fullscreen_request,
// fullscreen_smooth), presentation on the main thread (fullscreen_mode, and
// fullscreen_request back to -1 once applied). Read by presentation.
struct fullscreen_state_record {
    // -1 none; 0 windowed; 1 full screen stretched; 2 full screen, aspect kept.
    std::atomic<int32_t> fullscreen_request{-1};
    // Current state: 0 windowed, 1 or 2 full screen.
    std::atomic<int32_t> fullscreen_mode{0};
    // 1: the full-screen picture is drawn with linear filtering.
    std::atomic<int32_t> fullscreen_smooth{0};
};
extern fullscreen_state_record fullscreen_state;

// Alt+Enter: windowed -> stretched -> stretched smooth -> aspect kept ->
// aspect kept smooth -> windowed.
// Key handling calls it through set_fullscreen_cycle_handler.
void fullscreen_cycle();
// Back to windowed with no request pending (tests).
void reset_fullscreen_state();

// Window and presentation state, main thread only.
struct presentation_state_record {
    int32_t window_width = 640, window_height = 400;
    int32_t window_reshape_flag = 0;
    int32_t reshape_pending = 1;
    // The window size at which the window was last asked back to the
    // frame's size; 0 once a reshape has reported a size since.
    int32_t asked_at_width = 0, asked_at_height = 0;
    int32_t resize_blocked = 1;
    int32_t resize_mode = 0;
    // The window manager holds the window full screen on its own (its
    // _NET_WM_STATE_FULLSCREEN while the program is windowed): the window is
    // not asked back to the frame's size until the manager lets it go.
    int32_t manager_full_screen = 0;
    int32_t last_frame_width = 640, last_frame_height = 400;
    float frame_aspect = 1.6f;
    present_geometry geometry;
    int32_t software_screen_hardware_frame = 0; // handle of the shown frame's texture
    int32_t bar_image = 0;                      // 1 x 1 black image for the bars; 0 = not made
    uint64_t last_presented_order = 0;
    int32_t busy = 0;
    // The windowed window is held at window_scale x the frame's size and
    // shows every frame pixel as a block of that many pixels (fixed at start-up).
    int32_t window_scale = 1;
    // Index in the frame pool of the frame on the screen; -1 before the first.
    int32_t shown_frame = -1;
    // Set when something drawn over the frame (the text selection) changed:
    // the next present_frame redraws even without a new frame.
    int32_t overlay_changed = 0;
    int32_t overlay_image = 0; // 1 x 1 white image the selection is inverted with; 0 = not made
    // A redraw while paused was not swapped: the next redraw after the pause
    // must swap even when nothing else changed.
    int32_t swap_owed = 0;
};
extern presentation_state_record presentation;
