// The window's side of the front-end interface (platform/front_end.h): the
// Expose that wakes FreeGLUT's loop (sent to x_program_window), the second connection's input
// waiting, the lock and modifier keys read through XKB, message boxes that end the process when the
// display has gone, and X errors ignored once the process is ending.
#pragma once

// Installs the window front end. main calls it after x_init_threads and
// install_linux_platform, before the runtime starts.
void install_window_front_end();

// The file descriptor of the second connection (x11_input.h), once it is
// open (-1 before): input is waiting when it is readable.
void window_front_end_set_input_fd(int fd);
