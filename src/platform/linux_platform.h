// The Linux services behind platform.h: detached std::threads, a monotonic
// clock, /proc/self/exe, SDL2 message boxes and Xlib/XKB key state.
#pragma once

#include "platform/platform.h"

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed. First
// thing in main: a process started with them closed would otherwise hand
// them to the first files and sockets it opens (the box server's socket, the
// X connections), and a library's diagnostic on stderr would be written into
// an X connection.
void open_standard_descriptors();

// Installs the process-wide Linux services. main calls it after XInitThreads
// (see x_init_threads) and before anything else of the runtime: it forks the
// message-box server (linux_box_server.h), which must happen while no other
// thread and no display connection exists.
void install_linux_platform();

// XInitThreads, kept here so main needs no X11 header. Also keeps Xlib's
// global lock free in forked children (see x_guard_forks).
void x_init_threads();
// Holds Xlib's global lock across fork, so a message box's child process
// can open its display whatever the other threads were doing.
void x_guard_forks();

// Replaces Xlib's fatal default handlers with ones that keep the default
// only for FreeGLUT's connection in the running process (see
// linux_x_errors.cpp). Called by x_init_threads.
void x_install_error_handlers();
// Errors on this connection (a Display*) are ignored: it is one of the
// runtime's extra connections, whose failures cost a key or a reading only.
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
