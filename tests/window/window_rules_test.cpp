/*
 * Checks, with fixed inputs and no window opened, where a new window is placed, how Latin-1 text
 * becomes UTF-8 and what is said when the display cannot be used. Placement and messages run from
 * tables, and a failure prints the row's name or the message, so a new case is one more row.
 */
#include "window/window_rules.h"

#include <gtest/gtest.h>

namespace {

struct placement_case {
    const char* name;
    std::vector<monitor_area> monitors;
    int pointer_x, pointer_y;
    window_position expected;
};

TEST(centred_on_pointer_monitor, picks_the_monitor_under_the_pointer) {
    const std::vector<monitor_area> side_by_side = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // The window is 640 x 400 on a 3200 x 1524 screen. On the right monitor x is 1920 + (1280 -
    // 640) / 2 = 2240. The pointer at 3000, 1050 is within that monitor's width but below its 1024
    // rows, so it is on none.
    const placement_case cases[] = {
        {"left monitor", side_by_side, 100, 100, {640, 340}},
        {"right monitor, never across the seam", side_by_side, 2000, 500, {2240, 312}},
        {"pointer on no monitor: the first", side_by_side, 3000, 1050, {640, 340}},
        {"no monitors: the whole screen", {}, 10, 10, {1280, 562}},
        {"monitor smaller than the window: its corner",
         {{0, 0, 1920, 1080}, {1920, 0, 320, 200}},
         2000,
         100,
         {1920, 0}},
    };
    for (const placement_case& c : cases) {
        window_position p =
            centred_on_pointer_monitor(c.monitors, c.pointer_x, c.pointer_y, 640, 400, 3200, 1524);
        EXPECT_EQ(p.x, c.expected.x) << c.name;
        EXPECT_EQ(p.y, c.expected.y) << c.name;
    }
}

TEST(centred_on_pointer_monitor, stays_on_a_screen_smaller_than_the_window) {
    // Plain centring would give x = (600 - 640) / 2 = -20 and y = -50; both are held at 0.
    window_position p = centred_on_pointer_monitor({}, 0, 0, 640, 400, 600, 300);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST(latin1_to_utf8, ascii_stays_and_high_bytes_become_two) {
    EXPECT_EQ(latin1_to_utf8("Untitled"), "Untitled");
    // 0xE1 splits into its top two bits, 0xC0 | 3 = 0xC3, and its low six, 0x80 | 0x21 = 0xA1.
    EXPECT_EQ(latin1_to_utf8("sz\xE1mol\xF3g\xE9p"), "sz\xC3\xA1mol\xC3\xB3g\xC3\xA9p");
    EXPECT_EQ(latin1_to_utf8("\xFF"), "\xC3\xBF");
    EXPECT_EQ(latin1_to_utf8(""), "");
    EXPECT_EQ(latin1_to_utf8(nullptr), "");
}

TEST(display_problem_text, one_line_naming_what_is_missing_and_what_to_do) {
    struct text_case {
        display_problem problem;
        const char* display;
        const char* detail;
        std::vector<const char*> says;
        // Whether a box can show the problem too: not when the display is unset or unreachable,
        // since a box needs that display.
        bool box;
    };
    const text_case cases[] = {
        {display_problem::display_unset,
         nullptr,
         nullptr,
         {"DISPLAY is not set", "DISPLAY=:0", "vorendil --terminal"},
         false},
        {display_problem::display_unreachable, ":7", nullptr, {"cannot open", "\":7\""}, false},
        {display_problem::no_glx, ":7", nullptr, {"no GLX", "\":7\"", "libgl1-mesa-dri"}, true},
        {display_problem::no_gl_mode,
         ":7",
         nullptr,
         {"double-buffered RGBA", "depth buffer"},
         true},
        {display_problem::gl_failed,
         ":7",
         "Unable to create OpenGL context",
         {"Unable to create OpenGL context", "libgl1-mesa-dri"},
         true},
        {display_problem::gl_failed, ":7", nullptr, {"no reason given"}, true},
    };
    for (const text_case& c : cases) {
        const std::string text = display_problem_text(c.problem, c.display, c.detail);
        // Searching back from position 0, rfind matches only at the very start.
        EXPECT_EQ(text.rfind("vorendil: ", 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        for (const char* part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(display_problem_has_box(c.problem), c.box) << text;
    }
}

} // namespace
