// The remembered GL state. Kept apart from the GL calls so that start-up can
// reset it (and tests can read it) without a GL context. Main thread only.
#pragma once

#include <cstdint>

// -1 means forgotten: the next use sets the state again.
struct gl_cache_record {
    int32_t render_mode = 0; // 0 none set up, 1 2D
    int32_t render_target = -1;
    int32_t bound_image = -1;
    int32_t blending = -1;
    int32_t scissor = -1; // 0 off, 1 on
    // The window size the 2D set-up uses: present_frame's copy at each redraw.
    int32_t window_width = 640, window_height = 400;
};
extern gl_cache_record gl_cache;

// Every GL state cache back to its start value (render mode 0, the rest
// forgotten). Makes no GL call; the window calls it before it creates its
// GL context.
void reset_gl_state_caches();
