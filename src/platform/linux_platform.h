// The Linux services behind platform.h: detached std::threads, a monotonic
// clock, futex waits, /proc/self/exe and SDL2 message boxes.
#pragma once

#include "platform/platform.h"

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed. First
// thing in main: a process started with them closed would otherwise hand
// them to the first files and sockets it opens (the display connections, the
// box server's socket), and a library's diagnostic on stderr would be
// written into one of them.
void open_standard_descriptors();

// Installs the process-wide Linux services. main calls it after the window's
// display library is set up for threads and before anything else of the
// runtime. The message-box server (linux_box_server.h) is started with the
// first box, not here.
void install_linux_platform();
