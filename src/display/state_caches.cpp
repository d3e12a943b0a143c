/*
 * Holds the GL state cache and runs the display's start-up steps in order.
 */
#include "display/state_caches.h"

#include "display/frames.h"
#include "display/hardware_images.h"

gl_cache_record gl_cache;

void reset_gl_state_caches() {
    // The start values come from the record type's own defaults.
    gl_cache = gl_cache_record{};
}

void init_display_state() {
    reset_gl_state_caches();
    init_frame_pool();
    init_handle_lists();
}
