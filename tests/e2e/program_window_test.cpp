// The window of the real program: its size, the title screen pixel for
// pixel, holding its size, closing it, and the full-screen cycle.
#include "picture_checks.h"
#include "program_fixture.h"

using namespace e2e;

namespace {

using window = program_test;

// Size comes first, then every one of the 25 text rows. 400 pixel lines over 25 rows makes 16
// lines a row, so a wrong size would shift what the row comparisons look at.
TEST_F(window, client_area_is_640_by_400_and_rows_1_to_3_are_pixel_exact) {
    ASSERT_TRUE(wait_prompt(3));
    window_geometry g = s.x().geometry(s.window());
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    EXPECT_TRUE(g.viewable);
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.width, s.x().screen_width());
    EXPECT_LE(g.y + g.height, s.x().screen_height());

    image img;
    ASSERT_TRUE(s.x().capture(s.window(), &img));
    // Fatal, unlike the geometry checks above, because the row comparisons below count on a
    // picture of this size.
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 400);
    EXPECT_EQ(row_mismatches(img, s.font(), 1, title_text, 7), 0);
    EXPECT_EQ(row_mismatches(img, s.font(), 2, first_question, 7), 0);
    // The cursor waits in column 3 and may be lit or dark.
    EXPECT_EQ(row_mismatches(img, s.font(), 3, "? ", 7, {3}), 0);
    // Blank rows are compared too, so stray pixels anywhere below the question count as a failure.
    for (int row = 4; row <= 25; ++row)
        EXPECT_EQ(row_mismatches(img, s.font(), row, "", 7), 0) << "row " << row;
    text_screen t = decode_screen(img, s.font());
    EXPECT_EQ(t.at(1, 1).fg, 7);
    EXPECT_EQ(t.at(1, 1).bg, 0);
}

TEST_F(window, a_resize_is_undone) {
    ASSERT_TRUE(wait_prompt(3));
    for (auto [w, h] : {std::pair{800, 600}, std::pair{1280, 1024}, std::pair{320, 200}}) {
        s.x().resize(s.window(), w, h);
        int64_t deadline = now_ms() + scaled(5000);
        window_geometry g;
        do {
            // The pause comes before the reading: one taken at once could still show the 640 x 400
            // from before the resize.
            sleep_ms(10);
            g = s.x().geometry(s.window());
        } while ((g.width != 640 || g.height != 400) && now_ms() < deadline);
        EXPECT_EQ(g.width, 640) << "after a resize to " << w << "x" << h;
        EXPECT_EQ(g.height, 400) << "after a resize to " << w << "x" << h;
    }
    // Drawn again at its size (the redraw follows the size by a moment).
    image img;
    int64_t deadline = now_ms() + scaled(3000);
    // The picture is compared only after a capture succeeds. Running out of time ends the loop
    // without a failure, so the checks after it repeat the comparison to report one.
    while (!(s.x().capture(s.window(), &img) &&
             row_mismatches(img, s.font(), 1, title_text, 7) == 0) &&
           now_ms() < deadline)
        sleep_ms(20);
    EXPECT_EQ(row_mismatches(img, s.font(), 1, title_text, 7), 0);
    EXPECT_EQ(row_mismatches(img, s.font(), 2, first_question, 7), 0);
    EXPECT_TRUE(s.process().running());
}

TEST_F(window, delete_window_ends_with_code_0_and_the_window_stays_until_the_end) {
    ASSERT_TRUE(wait_prompt(3));
    s.close_window();
    ending e = watch_end(scaled(10000));
    // Fatal, since the checks below describe an ending that must have happened.
    ASSERT_TRUE(e.exited) << "still running after the close request";
    EXPECT_TRUE(ended_cleanly());
    EXPECT_FALSE(e.window_lost_early)
        << "the window was " << e.window_lost_how << ", " << e.window_lost_before_exit_ms
        << " ms before the process ended";
    // Closing the window has to skip the end prompt that a finished dialogue shows.
    EXPECT_FALSE(e.end_prompt_seen);
    std::printf(
        "close at the first prompt: ended after %lld ms; window gone %lld ms before the end\n",
        static_cast<long long>(e.took_ms), static_cast<long long>(e.window_lost_before_exit_ms));
}

// Each Alt+Enter moves on from the state before it, so the five steps depend on their order. The
// windowed picture in frame is the reference that the sharp full-screen pictures are compared
// with.
TEST_F(window, alt_enter_cycles_full_screen_states_back_to_640_by_400) {
    ASSERT_TRUE(wait_prompt(3));
    image frame;
    ASSERT_TRUE(s.x().capture(s.window(), &frame));
    const int sw = s.x().screen_width(), sh = s.x().screen_height();
    const window_geometry windowed = s.x().geometry(s.window());

    auto wait_size = [&](int w, int h) { return wait_window_size(s, w, h); };
    // Polls until what the screen shows satisfies ok (a redraw follows the
    // resize); full screen is judged on the whole screen, not the window.
    auto wait_picture = [&](const std::function<bool(const image&)>& ok, image* last) {
        // At least one capture is tried, and the latest stays in *last even on a timeout, so
        // failure messages and later checks can use it.
        int64_t deadline = now_ms() + scaled(3000);
        do {
            if (s.x().capture(s.x().root(), last) && ok(*last)) return true;
            sleep_ms(20);
        } while (now_ms() < deadline);
        return false;
    };
    image win;

    // 1: full screen, stretched over the whole screen, sharp.
    alt_enter();
    window_geometry g = wait_size(sw, sh);
    ASSERT_EQ(g.width, sw);
    ASSERT_EQ(g.height, sh);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    // The message is worked out only on failure, from the last capture left in win.
    EXPECT_TRUE(
        wait_picture([&](const image& i) { return stretched(i, frame, 0, 0, sw, sh).ok(); }, &win))
        << stretched(win, frame, 0, 0, sw, sh).differ
        << " samples differ from the frame stretched over the screen";
    EXPECT_EQ(count_not_palette(win, s.font()), 0) << "a sharp picture has only text colours";

    // 2: stretched and smoothed.
    alt_enter();
    // The window keeps its size here, so only the colours tell this state from the sharp one,
    // which has none outside the palette.
    EXPECT_TRUE(
        wait_picture([&](const image& i) { return count_not_palette(i, s.font()) > 1000; }, &win))
        << "no blended colours: not smoothed";
    EXPECT_EQ(s.x().geometry(s.window()).width, sw);

    // 3: aspect kept, black bars above and below, sharp. 1280 x 1024 holds
    // a 1280 x 800 picture from row 112.
    alt_enter();
    // 1.6 is 640 / 400, and adding 0.5 rounds to the nearest line. A 1366 x 1024 screen gives h =
    // 854 and top = 512 - 427 = 85.
    const int h = static_cast<int>(sw / 1.6 + 0.5), top = sh / 2 - h / 2;
    EXPECT_TRUE(wait_picture(
        [&](const image& i) {
            // The palette test turns away the smoothed picture of step 2 while it is still
            // showing; the comparison then settles place and scale.
            return count_not_palette(i, s.font()) == 0 && stretched(i, frame, 0, top, sw, h).ok();
        },
        &win))
        << stretched(win, frame, 0, top, sw, h).differ
        << " samples differ from the letterboxed frame";
    EXPECT_TRUE(all_black(win, 0, 0, sw - 1, top - 1)) << "bar above";
    EXPECT_TRUE(all_black(win, 0, top + h, sw - 1, sh - 1)) << "bar below";

    // 4: aspect kept and smoothed.
    alt_enter();
    EXPECT_TRUE(
        wait_picture([&](const image& i) { return count_not_palette(i, s.font()) > 1000; }, &win))
        << "no blended colours: not smoothed";
    // This tells the state from step 2, where the title row would fill about the top 41 of 1024
    // lines.
    EXPECT_TRUE(all_black(win, 0, 0, sw - 1, top - 1)) << "bar above";
    EXPECT_TRUE(all_black(win, 0, top + h, sw - 1, sh - 1)) << "bar below";

    // 5: windowed, 640 x 400, pixel for pixel.
    alt_enter();
    g = wait_size(640, 400);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    EXPECT_EQ(g.x, windowed.x) << "back at its windowed position";
    EXPECT_EQ(g.y, windowed.y) << "back at its windowed position";
    // The size can be right before the redraw is done, so the picture gets a wait of its own.
    int64_t deadline = now_ms() + scaled(5000);
    while (!(s.x().capture(s.window(), &win) &&
             row_mismatches(win, s.font(), 1, title_text, 7) == 0) &&
           now_ms() < deadline)
        sleep_ms(20);
    EXPECT_EQ(row_mismatches(win, s.font(), 1, title_text, 7), 0);
    EXPECT_EQ(row_mismatches(win, s.font(), 2, first_question, 7), 0);
    EXPECT_TRUE(s.process().running());
}

} // namespace
