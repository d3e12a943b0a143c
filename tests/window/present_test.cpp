/*
 * Checks where a frame lands in a window and how Alt+Enter moves between the full-screen states.
 * compute_present_rect turns the sizes and modes into a geometry, and frame_rect_to_window uses
 * that geometry to turn a part of the frame into window pixels, so the later tests build on the
 * earlier ones. Rectangles include their last pixel. The last test works on the shared full-screen
 * state and plays the part of the presentation code itself.
 */
#include "window/present.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// One placement and all that is expected of it; the name also becomes the name of the test, so it
// has to be unique and fit for an identifier.
struct geometry_case {
    const char* name;
    present_inputs in;
    // Both corners belong to the frame. For 640 x 400 in 1916 x 1040, the height limits the scale
    // to 2.6; the frame is then 1664 wide, which leaves 126 on each side, and it ends at 126 +
    // 1664 - 1 = 1789.
    present_rect rect;
    // 0 without bars, 1 with bars at the sides, 2 with bars above and below.
    int32_t bar_kind;
    // Window pixels per frame pixel. The two differ only when the frame is stretched, as in 1920 /
    // 640 = 3.0 and 1080 / 400 = 2.7.
    float scale_x, scale_y;
    // 1 when the enlarged frame is to be smoothed. The cases expect it in full screen with the
    // smoothing flag set, and in a window with resize mode 2; a frame shown at its own size stays
    // at 0.
    int32_t smooth;
};

class present_rect_test : public ::testing::TestWithParam<geometry_case> {};

TEST_P(present_rect_test, places_the_frame) {
    const geometry_case& c = GetParam();
    present_geometry g = compute_present_rect(c.in);
    EXPECT_EQ(g.x1, c.rect.x1);
    EXPECT_EQ(g.y1, c.rect.y1);
    EXPECT_EQ(g.x2, c.rect.x2);
    EXPECT_EQ(g.y2, c.rect.y2);
    EXPECT_EQ(g.bar_kind, c.bar_kind);
    // The scales are quotients in floating point, so they are compared with a small tolerance and
    // not bit by bit.
    EXPECT_FLOAT_EQ(g.scale_x, c.scale_x);
    EXPECT_FLOAT_EQ(g.scale_y, c.scale_y);
    EXPECT_EQ(g.smooth, c.smooth);
}

// fw, fh, ww, wh, fullscreen_mode, fullscreen_smooth, resize_mode
INSTANTIATE_TEST_SUITE_P(
    cases, present_rect_test,
    ::testing::Values(geometry_case{"frame_fills_equal_window",
                                    {640, 400, 640, 400, 0, 0, 0},
                                    {0, 0, 639, 399},
                                    0,
                                    1.0f,
                                    1.0f,
                                    0},
                      geometry_case{"equal_size_in_full_screen_is_never_smoothed",
                                    {640, 400, 640, 400, 1, 1, 0},
                                    {0, 0, 639, 399},
                                    0,
                                    1.0f,
                                    1.0f,
                                    0},
                      // A window manager that keeps the window at another size
                      // (tiling, maximising, its own full screen) gets the whole
                      // frame scaled to fit, aspect kept, never a corner of it.
                      geometry_case{"windowed_taller_window_is_scaled_with_bars_above_and_below",
                                    {640, 400, 800, 600, 0, 0, 0},
                                    {0, 50, 799, 549},
                                    2,
                                    1.25f,
                                    1.25f,
                                    0},
                      geometry_case{"windowed_tiled_wide_window_is_scaled_with_side_bars",
                                    {640, 400, 1916, 1040, 0, 0, 0},
                                    {126, 0, 1789, 1039},
                                    1,
                                    2.6f,
                                    2.6f,
                                    0},
                      geometry_case{"windowed_smaller_window_of_the_same_aspect_is_scaled_down",
                                    {640, 400, 320, 200, 0, 0, 0},
                                    {0, 0, 319, 199},
                                    0,
                                    0.5f,
                                    0.5f,
                                    0},
                      geometry_case{"windowed_scaling_stays_sharp_with_the_smoothing_flag_left_on",
                                    {640, 400, 1916, 1040, 0, 1, 0},
                                    {126, 0, 1789, 1039},
                                    1,
                                    2.6f,
                                    2.6f,
                                    0},
                      geometry_case{"stretched_full_screen_covers_the_screen",
                                    {640, 400, 1920, 1080, 1, 0, 0},
                                    {0, 0, 1919, 1079},
                                    0,
                                    3.0f,
                                    2.7f,
                                    0},
                      geometry_case{"stretched_smoothed",
                                    {640, 400, 1920, 1080, 1, 1, 0},
                                    {0, 0, 1919, 1079},
                                    0,
                                    3.0f,
                                    2.7f,
                                    1},
                      geometry_case{"aspect_kept_on_wide_screen_has_side_bars",
                                    {640, 400, 1920, 1080, 2, 0, 0},
                                    {96, 0, 1823, 1079},
                                    1,
                                    2.7f,
                                    2.7f,
                                    0},
                      geometry_case{"aspect_kept_on_tall_screen_has_bars_above_and_below",
                                    {640, 400, 1280, 1024, 2, 0, 0},
                                    {0, 112, 1279, 911},
                                    2,
                                    2.0f,
                                    2.0f,
                                    0},
                      geometry_case{"aspect_kept_with_equal_aspects_covers_the_screen",
                                    {640, 400, 1280, 800, 2, 0, 0},
                                    {0, 0, 1279, 799},
                                    0,
                                    2.0f,
                                    2.0f,
                                    0},
                      geometry_case{"windowed_resize_mode_2_scales_and_smooths",
                                    {640, 400, 1280, 800, 0, 0, 2},
                                    {0, 0, 1279, 799},
                                    0,
                                    2.0f,
                                    2.0f,
                                    1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(frame_rect_to_window, scale_one_maps_onto_the_same_pixels) {
    present_geometry g = compute_present_rect({640, 400, 640, 400, 0, 0, 0});
    present_rect r = frame_rect_to_window(g, 0, 0, 639, 399);
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.x2, 639);
    EXPECT_EQ(r.y2, 399);
    // The last pixel has to stay the last pixel: 8 to 15 is eight pixels wide on both sides.
    r = frame_rect_to_window(g, 8, 16, 15, 31);
    EXPECT_EQ(r.x1, 8);
    EXPECT_EQ(r.y1, 16);
    EXPECT_EQ(r.x2, 15);
    EXPECT_EQ(r.y2, 31);
}

TEST(frame_rect_to_window, letterboxed_frame_lands_between_the_bars) {
    present_geometry g = compute_present_rect({640, 400, 1920, 1080, 2, 0, 0});
    present_rect r = frame_rect_to_window(g, 0, 0, 639, 399);
    EXPECT_EQ(r.x1, 96);
    EXPECT_EQ(r.y1, 0);
    // The height limits the scale to 1080 / 400 = 2.7, so the frame is 640 x 2.7 = 1728 wide and
    // (1920 - 1728) / 2 = 96 is left on each side.
    EXPECT_EQ(r.x2, 96 + 1728 - 1);
    EXPECT_EQ(r.y2, 1079);
}

TEST(frame_rect_to_window, stretched_cells_cover_whole_window_pixels) {
    present_geometry g = compute_present_rect({640, 400, 1920, 1080, 1, 0, 0});
    // One 8 x 16 cell at column 1, row 1: 3.0 x 2.7 window pixels per frame pixel.
    present_rect r = frame_rect_to_window(g, 8, 16, 15, 31);
    EXPECT_EQ(r.x1, 24);
    EXPECT_EQ(r.y1, 43); // round(43.2)
    EXPECT_EQ(r.x2, 24 + 24 - 1);
    // The height of 16 x 2.7 = 43.2 becomes 44, so the cell ends at 86. The next row of cells
    // starts at 32 x 2.7 = 86.4, rounded to 86, and no line of window pixels stays uncovered
    // between them.
    EXPECT_EQ(r.y2, 43 + 44 - 1); // truncate(43.2 + 0.99)
}

TEST(window_scale_geometry, a_scaled_window_shows_every_frame_pixel_as_a_sharp_block) {
    for (int32_t n : {2, 3, 8}) {
        // The eighth input is the window scale, and the window is exactly that many times the
        // frame, so no bars and no uneven blocks can arise.
        present_geometry g = compute_present_rect({640, 400, 640 * n, 400 * n, 0, 0, 0, n});
        EXPECT_EQ(g.x1, 0);
        EXPECT_EQ(g.y1, 0);
        EXPECT_EQ(g.x2, 640 * n - 1);
        EXPECT_EQ(g.y2, 400 * n - 1);
        EXPECT_FLOAT_EQ(g.scale_x, static_cast<float>(n));
        EXPECT_FLOAT_EQ(g.scale_y, static_cast<float>(n));
        EXPECT_EQ(g.smooth, 0);
        EXPECT_EQ(g.bar_kind, 0);
        present_rect r = frame_rect_to_window(g, 8, 16, 15, 31);
        EXPECT_EQ(r.x1, 8 * n);
        EXPECT_EQ(r.y1, 16 * n);
        // The end is the start of the next cell less one: at n = 3 the cell covers 24 to 47
        // across.
        EXPECT_EQ(r.x2, 16 * n - 1);
        EXPECT_EQ(r.y2, 32 * n - 1);
    }
    // A window manager's other size fits the frame with its aspect kept, as
    // at scale 1; full screen keeps its own placement.
    present_geometry fitted = compute_present_rect({640, 400, 1920, 1000, 0, 0, 0, 2});
    // The window scale of 2 does not hold the frame back: 1000 / 400 = 2.5 fits, which makes it
    // 1600 wide with 160 on each side.
    EXPECT_EQ(fitted.bar_kind, 1);
    EXPECT_EQ(fitted.y2, 999);
    present_geometry full = compute_present_rect({640, 400, 1280, 800, 1, 0, 0, 2});
    EXPECT_FLOAT_EQ(full.scale_x, 2.0f);
    present_geometry letterboxed = compute_present_rect({640, 400, 1920, 1080, 2, 0, 0, 2});
    // The same 96 as without a window scale, since the full-screen size alone decides.
    EXPECT_EQ(letterboxed.x1, 96);
    EXPECT_EQ(letterboxed.bar_kind, 1);
}

TEST(frame_rect_to_window, reversed_rectangle_has_the_same_size) {
    present_geometry g = compute_present_rect({640, 400, 640, 400, 0, 0, 0});
    // The first corner stays where it is and the size counts both ends: 10 to 5 is 6 pixels, so 10
    // to 15, and 20 to 2 is 19, so 20 to 38.
    present_rect r = frame_rect_to_window(g, 10, 20, 5, 2);
    EXPECT_EQ(r.x1, 10);
    EXPECT_EQ(r.y1, 20);
    EXPECT_EQ(r.x2, 15);
    EXPECT_EQ(r.y2, 38);
}

} // namespace

TEST(fullscreen_cycle_test, alt_enter_walks_the_states) {
    // The state is shared by the whole program, so the walk starts from a known point here, and
    // the reset at the end keeps it from reaching other tests.
    reset_fullscreen_state();
    auto& f = fullscreen_state;
    // Each press, then presentation applying the request as it does.
    struct state {
        int mode, smooth;
    };
    // Stretched, stretched and smoothed, aspect kept, the same smoothed, then the window. Going
    // back to the window leaves the smoothing flag at 1, and the next press clears it on entering
    // full screen.
    const state expected[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1}, {1, 0}};
    for (const auto& e : expected) {
        fullscreen_cycle();
        // Takes the request and leaves -1, meaning none, in one step, so a request is applied
        // once. If there was none, the mode stays as it is.
        int32_t r = f.fullscreen_request.exchange(-1);
        if (r != -1) f.fullscreen_mode.store(r);
        EXPECT_EQ(f.fullscreen_mode.load(), e.mode);
        EXPECT_EQ(f.fullscreen_smooth.load(), e.smooth);
    }
    reset_fullscreen_state();
}
