// The X11 side of the window that presentation needs (main thread only).
#pragma once

// Size hints min = max = (width, height): the window cannot be resized by
// dragging, and a window manager keeps it at the frame's size.
void window_hold_size(int width, int height);
// No size hints (before going full screen).
void window_release_size();
// Called from the 8 ms timer: polls the input side's own X connection when
// the program has one.
void window_poll_tick();
