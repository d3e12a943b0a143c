// Where the second X connection's key events go: the keyboard's entry
// points (input/keyboard.h), handed over by the window.
#pragma once

#include "input/keyboard.h"

#include <cstdint>

struct x11_input_handlers {
    int32_t (*window_event)(window_event kind, int32_t a, int32_t b); // window_event_hook
    void (*shift_tab)(int down);                                      // shift_tab_event
    void (*key_down)(int32_t code);
    void (*key_up)(int32_t code);
    // Every press and release that yields a character, with the key behind
    // it (physical_key_event; optional): 1 Return or KP_Enter, 2 BackSpace,
    // 0 any other key.
    void (*physical_key)(int32_t physical, int32_t character, int32_t down) = nullptr;
    // The window manager changed the window's state (_NET_WM_STATE: full
    // screen, maximised, ...); optional.
    void (*window_state)() = nullptr;
    // A press or release whose character (the code FreeGLUT's callback
    // types) must type other codes (replaced_key_event; optional).
    void (*replaced_key)(int32_t character, int32_t down, const uint8_t* codes,
                         int32_t count) = nullptr;
    // Scroll Lock or Num Lock pressed, with the Ctrl state its own event
    // carries (lock_key_down; optional: without it Scroll Lock goes to
    // key_down). Events of this connection are handled apart from
    // FreeGLUT's, so Ctrl's own event may not have been handled yet.
    void (*lock_key)(int32_t code, int32_t ctrl_down) = nullptr;
};
