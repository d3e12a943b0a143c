// What the X display tells about its resolution and monitor, for the
// window's default scale. Main thread, before the window exists.
#pragma once

#include "window/window_scale.h"

#include <X11/Xlib.h>

// The dpi from the Xft.dpi resource, else from the monitor's physical size
// (XRandR), else from the screen's; the monitor is the one that holds the
// point (x, y) of the root window (where the window is placed), else the
// primary one, else the first.
display_facts read_display_facts(Display* display, int x, int y);

// The window's scale: --scale when given, else what the display's facts
// choose for the frame size.
int32_t window_scale_for_display(Display* display, int x, int y, int32_t frame_width,
                                 int32_t frame_height);
