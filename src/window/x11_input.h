// The X11 side of key handling that FreeGLUT does not cover.
//
// FreeGLUT reports no event for Pause, Break (Ctrl+Pause), Scroll Lock or
// Shift+Tab (ISO_Left_Tab) on X11, and without detectable auto-repeat every
// repeated key arrives as a false release and press. This module switches
// detectable auto-repeat on for FreeGLUT's connection and opens a second
// connection of its own that listens to the same window for those keys and
// for changes of the window manager's state of the window, and that names
// the physical key behind each character FreeGLUT reports. No X11 type appears
// here; the window passes FreeGLUT's display and window as plain values.
//
// Main thread only.
#pragma once

#include "input/keyboard.h"

#include <cstdint>

// Where the events go: the keyboard's entry points (input/keyboard.h).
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
};

// Once, after the window exists, with FreeGLUT's connection and window:
//   x11_input_start(glXGetCurrentDisplay(), glXGetCurrentDrawable(),
//                   {window_event_hook, shift_tab_event, key_down, key_up,
//                    physical_key_event});
// False when the second connection could not be opened (the keys it serves
// are then simply not delivered); detectable auto-repeat is set regardless.
bool x11_input_start(void* glut_display, unsigned long window, const x11_input_handlers& handlers);

// Handles every event waiting on the second connection, without blocking.
// Called from the 8 ms timer callback, and best also at the top of each GLUT
// key callback, so that Pause or Shift+Tab is handled before a key typed just
// after it.
void x11_input_poll();

// x11_input_poll, then, when nothing new arrived, waits up to timeout_ms for
// the second connection to have input and handles that too. False when the
// second connection is not open (there is nothing to wait for).
bool x11_input_poll_wait(int timeout_ms);
