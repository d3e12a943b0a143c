/*
 * Works out window placement, title encoding and failure messages purely from the values passed
 * in, without calling X. Placement picks one rectangle, centres the window in it, then corrects
 * the result twice, against the monitor and then against the screen. The two text functions accept
 * null pointers and return a string in every case.
 */
#include "window/window_rules.h"

#include "screen/codepage_437_text.h"

#include <algorithm>

window_position centred_on_pointer_monitor(const std::vector<monitor_area>& monitors, int pointer_x,
                                           int pointer_y, int width, int height, int screen_width,
                                           int screen_height) {
    monitor_area area{0, 0, screen_width, screen_height};
    if (!monitors.empty()) {
        area = monitors.front();
        // The right and bottom edges are exclusive, so a pointer at x = 1920 between two 1920-wide
        // monitors belongs to the second. Where monitors overlap, the first in the list wins.
        for (const monitor_area& m : monitors)
            if (pointer_x >= m.x && pointer_x < m.x + m.width && pointer_y >= m.y &&
                pointer_y < m.y + m.height) {
                area = m;
                break;
            }
    }
    int x = area.x + (area.width - width) / 2;
    int y = area.y + (area.height - height) / 2;
    // A window larger than its monitor starts at the monitor's corner, and
    // none leaves the screen to the right or below when it can help it.
    x = std::max(x, area.x);
    y = std::max(y, area.y);
    // The screen limit comes last and may undo the monitor corner: a 1600-wide window on a
    // 1280-wide monitor at x = 1920, screen 3200, moves from 1920 back to 1600. The outer max with
    // 0 handles a window wider than the screen, where the difference is negative.
    x = std::max(0, std::min(x, screen_width - width));
    y = std::max(0, std::min(y, screen_height - height));
    return {x, y};
}

std::string latin1_to_utf8(const char* text) {
    std::string out;
    if (!text) return out;
    // A Latin-1 byte is its own code point, but plain char may be signed: without the cast, 0xE9
    // would arrive as a negative number.
    for (const char* p = text; *p; ++p) append_utf8(out, static_cast<unsigned char>(*p));
    return out;
}

std::string display_problem_text(display_problem problem, const char* display_name,
                                 const char* detail) {
    const std::string name = display_name ? display_name : "";
    const std::string gl_advice = "; vorendil draws with OpenGL: install Mesa's drivers "
                                  "(libgl1-mesa-dri) or run it on a display that has OpenGL";
    switch (problem) {
    case display_problem::display_unset:
        return "vorendil: no X display to open its window on (DISPLAY is not set); run it in a "
               "graphical session, or set DISPLAY, for example: DISPLAY=:0 vorendil, or run "
               "it in a terminal: vorendil --terminal";
    case display_problem::display_unreachable:
        return "vorendil: cannot open the X display \"" + name +
               "\"; check that an X server (or Xwayland) runs there and that this user may "
               "connect to it, or set DISPLAY to one that does";
    case display_problem::no_glx:
        return "vorendil: the X display \"" + name + "\" offers no OpenGL (no GLX extension)" +
               gl_advice;
    case display_problem::no_gl_mode:
        return "vorendil: the X display \"" + name +
               "\" offers no double-buffered RGBA OpenGL mode with a depth buffer" + gl_advice;
    case display_problem::gl_failed:
        return "vorendil: OpenGL failed on the X display \"" + name + "\" (" +
               (detail && *detail ? detail : "no reason given") + ")" + gl_advice;
    }
    // Reached only by a value outside the enumerators, as each case returns.
    return "vorendil: no window";
}
