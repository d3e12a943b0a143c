/*
 * Resets the remembered GL state by assigning a freshly defaulted record.
 */
#include "window/state_caches.h"

gl_cache_record gl_cache;

void reset_gl_state_caches() {
    gl_cache = gl_cache_record{};
}
