/*
 * Checks the two sources of the window's scale: an option's text, where 0 means it was refused,
 * and a default worked out from the display's DPI and limited by the monitor's size.
 */
#include "window/window_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(window_scale, the_option_takes_1_to_8) {
    for (const char* good : {"1", "2", "8"}) EXPECT_EQ(parse_window_scale(good), good[0] - '0');
    for (const char* bad : {"0", "9", "", "x", "2x", "02", "-1", "1.5", " 2", "10"})
        EXPECT_EQ(parse_window_scale(bad), 0) << bad;
    EXPECT_EQ(parse_window_scale(nullptr), 0);
}

TEST(window_scale, the_default_follows_the_dpi_within_80_percent_of_the_monitor) {
    struct row {
        const char* name;
        display_facts display;
        int32_t scale;
    };
    // The window is 640 x 400 at scale 1, which 96 dpi gives: 144 / 96 = 1.5 rounds up to 2, 120 /
    // 96 = 1.25 down to 1. A monitor size of 0 sets no limit; 8 is the ceiling.
    const row rows[] = {
        {"96_dpi", {96, 1920, 1080}, 1},
        {"nothing_known", {0, 0, 0}, 1},
        {"120_dpi_rounds_down", {120, 1920, 1080}, 1},
        {"144_dpi_rounds_up", {144, 2560, 1440}, 2},
        {"192_dpi_4k", {192, 3840, 2160}, 2},
        {"288_dpi", {288, 3840, 2160}, 3},
        {"192_dpi_on_a_small_monitor", {192, 1280, 1024}, 1}, // 1280 x 800 passes 80 %
        {"1600_pixels_hold_2", {192, 1600, 1000}, 2},         // exactly 80 %
        {"1599_pixels_do_not", {192, 1599, 1000}, 1},
        {"dpi_without_a_monitor", {192, 0, 0}, 2},
        {"absurd_dpi", {100000, 16000, 10000}, 8},
        {"negative_dpi", {-5, 1920, 1080}, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(choose_window_scale(r.display, 640, 400), r.scale) << r.name;
}

} // namespace
