// Before the runtime starts: can the program have a window at all, is there
// a window manager, and where does the window go; and the program's end
// when it cannot have its window.
#pragma once

#include "window/window_rules.h"

// Before the runtime starts: true when the X display can be opened and has
// OpenGL (GLX). On the way it learns whether a window manager runs and
// where the window goes. Otherwise false, with the reason.
bool window_display_usable(display_problem* problem);
// From the moment the check finds a usable display, a fault (SIGSEGV,
// SIGBUS, SIGABRT) while the watched connection is lost ends the process as
// a lost connection does (code 1, one line); any other fault stays what it
// was. The check's own connection is watched first; this hands the watch
// to FreeGLUT's connection (its descriptor) once it exists.
void window_watch_connection(int socket);
// Whether the server has hung up the watched connection (it died, or
// dropped this client), waiting up to waiting_ms for it. Unlike a new
// connection's failure, this is about the program's own connection: a
// server started again under the same display name does not hide it.
// Async-signal-safe.
bool window_connection_hung_up(int waiting_ms);
// Once the window exists: hands over the connection the check opened (to
// serve as the input side's, which saves opening another on the way to the
// first frame); null when there is none. The caller owns it from then on.
void* window_take_check_connection();
// Once the window exists: closes the connection the check opened, unless it
// was taken.
void window_display_check_done();
// The program cannot have its window: one line on standard error saying
// what is missing and how to run it, the same text in a message box when
// the display is there but its OpenGL is not, then exit code 1. detail is
// the OpenGL toolkit's own words, when it gave up.
[[noreturn]] void window_end_for_display_problem(display_problem problem,
                                                 const char* detail = nullptr);

// What the window code learnt about the desktop before the runtime started.
struct desktop_facts {
    bool checked = false;            // window_display_usable found a usable display
    bool window_manager = false;     // a window manager places and sizes windows
    window_position placement{0, 0}; // centred on the pointer's monitor: the top-left corner
    int scale = 1;                   // the integer window scale (--scale or the display's)
    int width = 640, height = 400;   // the window's size at creation: the frame's times scale
};
// Main thread only: written before the runtime starts, read when the window opens.
extern desktop_facts desktop;
