// The Linux services behind platform.h: detached std::threads, a monotonic
// clock, /proc/self/exe, SDL2 message boxes and Xlib/XKB key state.
#pragma once

#include "platform/platform.h"

// Installs the process-wide Linux services. main calls it after XInitThreads
// (see x_init_threads) and before anything else of the runtime.
void install_linux_platform();

// XInitThreads, kept here so main needs no X11 header.
void x_init_threads();
