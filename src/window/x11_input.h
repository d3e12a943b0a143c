// The X11 side of key handling that FreeGLUT does not cover.
//
// FreeGLUT reports no event for Pause, Break (Ctrl+Pause), Scroll Lock or
// Shift+Tab (ISO_Left_Tab) on X11, and without detectable auto-repeat every
// repeated key arrives as a false release and press. This module switches
// detectable auto-repeat on for FreeGLUT's connection and opens a second
// connection of its own that listens to the same window for those keys, for
// changes of the window manager's state of the window and for the window's
// destruction by another client (reported as a close request), that reads
// typed text through an input method (x11_text_input.h) to tell the keyboard
// what each character FreeGLUT reports stands for, and that serves the
// selections (x11_selection.h). No X11 type appears here; the window passes
// FreeGLUT's display and window as plain values.
//
// Main thread only.
#pragma once

#include "window/x11_key_handlers.h"

// Once, after the window exists, with FreeGLUT's connection and window:
//   x11_input_start(glXGetCurrentDisplay(), glXGetCurrentDrawable(),
//                   {window_event_hook, shift_tab_event, key_down, key_up,
//                    physical_key_event, window_manager_state_changed,
//                    replaced_key_event, lock_key_down});
// False when the second connection could not be opened (the keys it serves
// are then simply not delivered); detectable auto-repeat is set regardless.
// connection, when not null, is an open connection to the same display to
// serve as the second one (it is taken over, and closed if not needed).
bool x11_input_start(void* glut_display, unsigned long window, const x11_input_handlers& handlers,
                     void* connection = nullptr);

// Handles every event waiting on the second connection, without blocking.
// Called from the display callback, and best also at the top of each GLUT
// key callback, so that Pause or Shift+Tab is handled before a key typed just
// after it. The runtime main-loop thread watches the connection (the window
// front end's input_waiting) and wakes the window loop when it has input.
void x11_input_poll();

// Opens the input method on the second connection, once. Called after the
// first frame is on the screen: opening it reads the locale's compose
// tables, 10 to 20 ms that would otherwise hold up the first paint. Keys
// typed before it type what XLookupString gives.
void x11_input_open_text_input();

// True when the server exposed the window since the last call; the
// Exposes other threads send to wake the window loop do not count. True
// when the second connection is not open: nothing then tells an exposure
// from a wake.
bool x11_input_take_exposure();

// x11_input_poll, then, when nothing new arrived, waits up to timeout_ms for
// the second connection to have input and handles that too. False when the
// second connection is not open (there is nothing to wait for).
bool x11_input_poll_wait(int timeout_ms);
