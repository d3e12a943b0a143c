// The X11 side of the window that presentation needs (main thread only).
#pragma once

// Size hints min = max = (width, height): the window cannot be resized by
// dragging, and a window manager keeps it at the frame's size.
void window_hold_size(int width, int height);
// No size hints (before going full screen).
void window_release_size();
// Around glutFullScreen and the way back. With no window manager to honour
// the full-screen state, FreeGLUT covers the screen by moving the window to
// minus its own position, which leaves a window away from the top-left corner
// mostly off the screen: window_before_full_screen records the windowed
// position and first moves the window to (0, 0), so that the full-screen
// window lands exactly on the screen; window_after_full_screen puts the
// window back at the recorded position. Both do nothing under a window
// manager that keeps full-screen state itself.
void window_before_full_screen();
void window_after_full_screen();
// Reads the input side's own X connection when the program has one, and
// types a waiting paste as far as the type-ahead ring has room; while some
// of a paste still waits, an 8 ms timer goes on feeding it.
void window_poll_input();
// After a swap: the first time, the work that can wait for the first frame
// to be on the screen (the input method).
void window_first_frame_shown();
// True when the server exposed the window since the last call (false for
// the wakes the other threads send), or when that cannot be known because
// the input side's connection is not open.
bool window_take_exposure();
// True when a window manager runs that keeps full-screen states itself
// (EWMH _NET_WM_STATE_FULLSCREEN): FreeGLUT's full-screen switch is then a
// request to it rather than a move and resize of the window's own.
bool window_full_screen_by_manager();
// The second connection saw the window manager change _NET_WM_STATE: a full
// screen of the manager's own lets the window cover the screen, its end
// holds the window at the frame's size again.
void window_manager_state_changed();
