// The window's dealings with the desktop that need no display: where a
// window goes when nobody else places it, the UTF-8 form of its title, and
// what the program says when it cannot have a window.
#pragma once

#include <string>
#include <vector>

struct monitor_area {
    int x, y, width, height;
};
struct window_position {
    int x, y;
};

// Without a window manager the program places its window itself: centred on
// the monitor that holds the pointer (the first monitor when none does, the
// whole screen when there are none), kept on the screen when it is larger
// than the monitor.
window_position centred_on_pointer_monitor(const std::vector<monitor_area>& monitors, int pointer_x,
                                           int pointer_y, int width, int height, int screen_width,
                                           int screen_height);

// The title as UTF-8: window titles are kept as Latin-1 bytes (what WM_NAME
// holds), _NET_WM_NAME wants the same text in UTF-8.
std::string latin1_to_utf8(const char* text);

// Why the program has no window.
enum class display_problem {
    display_unset,       // DISPLAY is not set
    display_unreachable, // DISPLAY names no server this user may connect to
    no_glx,              // the server has no GLX extension
    no_gl_mode,          // no double-buffered RGBA mode with a depth buffer
    gl_failed,           // the OpenGL toolkit gave up (detail says why)
};
// One line (no line end) saying what is missing and how to run the program.
// display_name is DISPLAY's value; detail is the toolkit's own words.
std::string display_problem_text(display_problem problem, const char* display_name,
                                 const char* detail = nullptr);
// Whether the problem is worth a message box too: the display is there, its
// OpenGL is not.
inline bool display_problem_has_box(display_problem problem) {
    return problem != display_problem::display_unset &&
           problem != display_problem::display_unreachable;
}
