// X errors and lost connections, process-wide (x11_errors.cpp), and Xlib's
// thread and fork set-up (x11_fork.cpp).
#pragma once

// XInitThreads, kept here so main needs no X11 header. Also keeps Xlib's
// global lock free in forked children (see x_guard_forks) and installs the
// error handlers. Before any display connection and any other thread.
void x_init_threads();
// Holds Xlib's global lock across fork, so a message box's child process
// can open its display whatever the other threads were doing.
void x_guard_forks();

// Replaces Xlib's fatal default handlers with ones that keep the default
// only for FreeGLUT's connection in the running process (see
// x11_errors.cpp). Called by x_init_threads.
void x_install_error_handlers();
// The program's window once it exists (0 before): errors about it after
// another client destroyed it are ignored, and the window front end's wake
// is sent to it. Written once by the main thread; any thread reads it.
void x_set_program_window(unsigned long window);
unsigned long x_program_window();
// Errors on this connection (a Display*) are ignored: it is one of the
// window's extra connections, whose failures cost a key or a reading only.
void x_quiet_connection(void* display);
// The process is ending: from now on X errors are ignored.
void x_process_ending();
// A connection to the display is (or was) open: from now on a box that
// cannot be shown asks x_display_lost.
void x_display_connected();
// True when a display was connected before and a new connection to it
// fails now: the server has gone. Any thread.
bool x_display_lost();
// The display has gone: ends the process with code 1 and one line on stderr
// (platform_end_now). Any thread; every connection's lost-connection handler.
[[noreturn]] void x_end_for_lost_display();
