// Colours, cursor, print region, clearing and text size on the start-up screen.
#include "screen_fixture.h"

// Drives the statements that set colours, cursor, print region and text size, and reads the
// results back from the page record and its cells. Each call takes its arguments together with a
// set of flags saying which were given. Arguments are checked before anything is stored, so a
// refused call leaves the page as it was. Several tests depend on auto_extend, which is set at
// start-up and lets one locate below row 25 switch to 50 rows until another screen call ends it.
TEST_F(screen_test, set_colour_20_9_gives_blinking_attribute_0x94) {
    set_colour(20, 9, 0, colour_given::foreground | colour_given::background);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->fg_colour, 20u);
    // The background keeps only its low three bits, so 9 is stored as 1. Foreground 20 is 16 + 4,
    // and the 16 becomes the blink bit: 0x80 | 1 << 4 | 4 = 0x94.
    EXPECT_EQ(page()->bg_colour, 1u);
    print("a");
    EXPECT_EQ(attribute(1, 1), 0x94);
}

// fg_after and bg_after are compared with the stored colours, which start at 7 and 0; a refused
// case therefore expects those two values.
struct colour_case {
    int32_t fg, bg;
    uint32_t given;
    int32_t error;
    uint32_t fg_after, bg_after;
};
class colour_cases : public screen_test, public ::testing::WithParamInterface<colour_case> {};
TEST_P(colour_cases, checks_then_stores) {
    const colour_case& c = GetParam();
    // The third colour is always 99, which shows that the text screen accepts it without an error
    // even when its flag is set.
    set_colour(c.fg, c.bg, 99, c.given);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(page()->fg_colour, c.fg_after);
    EXPECT_EQ(page()->bg_colour, c.bg_after);
}
// The foreground may be 0 to 31 and the background 0 to 15. With 1 and 16 the valid foreground is
// not stored either, because the background fails the check first. A background of 15 is stored as
// 15 & 7 = 7.
INSTANTIATE_TEST_SUITE_P(
    text_statements, colour_cases,
    ::testing::Values(
        colour_case{32, 0, colour_given::foreground, 5, 7, 0},
        colour_case{-1, 0, colour_given::foreground, 5, 7, 0},
        colour_case{1, 16, colour_given::foreground | colour_given::background, 5, 7, 0},
        colour_case{31, 15, colour_given::foreground | colour_given::background, 0, 31, 7},
        colour_case{3, 3, 0, 0, 7, 0}, colour_case{3, 3, colour_given::third, 0, 7, 0},
        colour_case{0, 2, colour_given::background, 0, 7, 2}));

TEST_F(screen_test, locate_row_26_switches_once_to_80_by_50_keeping_25_rows) {
    set_colour(14, 1, 0, colour_given::foreground | colour_given::background);
    print_line("kept line");
    locate(25, 1);
    print("row 25 kept");
    // Row 26 does not exist on 25 rows. With auto_extend still set, the page is rebuilt with 50
    // rows and font 8, and its text, attributes and colours are carried over.
    locate(26, 1);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->width, 80);
    EXPECT_EQ(page()->height, 50);
    EXPECT_EQ(page()->font, 8);
    // The print region again ends one row above the last: 50 - 1 = 49.
    EXPECT_EQ(page()->print_bottom, 49);
    EXPECT_EQ(row(1), "kept line");
    EXPECT_EQ(attribute(1, 1), 0x1E);
    EXPECT_EQ(row(25), "row 25 kept");
    EXPECT_EQ(row(26), "");
    EXPECT_EQ(cursor_row(), 26);
    EXPECT_EQ(page()->fg_colour, 14u);
    EXPECT_EQ(page()->bg_colour, 1u);
    // The switch happens only once; from here on a row beyond the page, such as 51, is an error.
    EXPECT_EQ(screen_state.auto_extend, 0);
    EXPECT_EQ(screen_state.last_frame_valid.load(), 0);
    locate(51, 1);
    EXPECT_EQ(error(), 5);
}

TEST_F(screen_test, locate_row_51_on_startup_screen_is_refused) {
    // Extending reaches 50 rows at most, so row 51 is refused at once and the screen is not
    // switched.
    locate(51, 1);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(page()->height, 25);
}

TEST_F(screen_test, no_auto_extend_after_another_screen_mode_call) {
    // Mode 0 is already set, but giving the active page as well is enough to end the automatic
    // extension. The same call with the mode alone would keep it.
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode | screen_mode_given::active_page);
    EXPECT_EQ(error(), 0);
    locate(26, 1);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(page()->height, 25);
}

TEST_F(screen_test, locate_row_25_is_allowed_below_the_region) {
    locate(25, 1);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(cursor_row(), 25);
}

TEST_F(screen_test, locate_checks_everything_before_changing) {
    // Row 3 is valid, but column 81 is not. The row must stay at 1, since a position stored
    // halfway would leave the cursor moved by a failed call.
    locate_cursor(3, 81, 0, 0, 0, locate_given::row | locate_given::column);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(cursor_row(), 1);
    clear_error();
    locate_cursor(3, 1, 2, 0, 0, locate_given::row | locate_given::shown);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(cursor_row(), 1);
    clear_error();
    locate_cursor(0, 0, 0, 32, 0, locate_given::start_line);
    EXPECT_EQ(error(), 5);
}

TEST_F(screen_test, locate_shape_and_visibility_go_to_every_screen_page) {
    locate_cursor(0, 0, 1, 0, 7,
                  locate_given::shown | locate_given::start_line | locate_given::end_line);
    EXPECT_EQ(error(), 0);
    // Shape and visibility belong to the screen as a whole, so they have to match on every page
    // and not change when another page is shown.
    for (int n = 0; n < 8; ++n) {
        image_record* p = image_at(page_slot(n));
        EXPECT_EQ(p->cursor_shown.load(), 1) << n;
        EXPECT_EQ(p->cursor_start_line.load(), 0) << n;
        EXPECT_EQ(p->cursor_end_line.load(), 7) << n;
    }
}

TEST_F(screen_test, locate_without_position_keeps_owed_feed_as_2) {
    locate(5, 1);
    print(std::string(80, 'z'));
    EXPECT_EQ(held(), 1);
    EXPECT_EQ(get_cursor_row(), 6);
    EXPECT_EQ(get_cursor_col(), 1);
    locate_cursor(0, 0, 1, 0, 0, locate_given::shown);
    // With no row or column given, the feed stays owed but is marked 2 instead of 1. The next
    // character still goes to the new row, and any non-zero value of cursor_held has to count as
    // owed.
    EXPECT_EQ(held(), 2);
    print("n");
    EXPECT_EQ(row(6), "n");
    // Giving a position drops the owed feed, so the next text starts exactly there.
    locate(7, 7);
    EXPECT_EQ(held(), 0);
}

TEST_F(screen_test, owed_feed_on_region_bottom_reports_the_bottom_row) {
    locate(24, 1);
    print(std::string(80, 'z'));
    // Making the feed here would scroll the region and leave the cursor on row 24, so that row is
    // reported and not 25.
    EXPECT_EQ(get_cursor_row(), 24);
    EXPECT_EQ(get_cursor_col(), 1);
}

TEST_F(screen_test, set_print_region_forms) {
    // The last argument says whether rows are given. Without them the region becomes the whole
    // page, including row 25, which the start-up region leaves out.
    set_print_region(0, 0, 0);
    EXPECT_EQ(page()->print_top, 1);
    EXPECT_EQ(page()->print_bottom, 25);
    set_print_region(3, 10, 1);
    EXPECT_EQ(page()->print_top, 3);
    EXPECT_EQ(page()->print_bottom, 10);
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_col(), 1);
    set_print_region(10, 3, 1);
    EXPECT_EQ(error(), 5);
    clear_error();
    // Row 26 is past the page, and a refused call keeps the old region, so the bottom is still 10.
    set_print_region(1, 26, 1);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(page()->print_bottom, 10);
}

TEST_F(screen_test, set_print_region_cancels_an_owed_feed) {
    print(std::string(80, 'z'));
    set_print_region(2, 20, 1);
    EXPECT_EQ(held(), 0);
}

TEST_F(screen_test, clear_screen_blanks_region_and_last_row) {
    for (int r = 1; r <= 25; ++r) {
        locate(r, 1);
        print("x");
    }
    // With no method given, both the print region and row 25 below it are cleared.
    clear_screen(0, 0, 0);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), "") << r;
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_col(), 1);
}

TEST_F(screen_test, clear_screen_method_2_leaves_row_25) {
    locate(25, 1);
    print("keep");
    locate(3, 1);
    print("gone");
    // Method 2 clears just the print region, rows 1 to 24, so the last row keeps its text.
    clear_screen(2, 0, clear_given::method);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(25), "keep");
}

TEST_F(screen_test, clear_screen_with_colour_uses_it_without_storing_it) {
    clear_screen(0, 3, clear_given::method | clear_given::colour);
    // The given colour 3 becomes the background and the foreground stays 7, which makes 0x37. It
    // applies to this call only, so the page's own background is still 0.
    EXPECT_EQ(attribute(25, 80), 0x37);
    EXPECT_EQ(page()->bg_colour, 0u);
    clear_screen(7, 0, clear_given::method);
    EXPECT_EQ(error(), 5);
    clear_error();
    clear_screen(0, 0x10000, clear_given::colour);
    EXPECT_EQ(error(), 5);
}

TEST_F(screen_test, set_text_size_80_25_changes_nothing) {
    print("keep");
    // The size is already 80 by 25, so the page is not rebuilt and keeps its text, but the call
    // still ends the automatic extension.
    set_text_size(0, 80, 25, text_size_given::columns | text_size_given::rows);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(row(1), "keep");
    EXPECT_EQ(screen_state.auto_extend, 0);
}

TEST_F(screen_test, set_text_size_40_25_rebuilds_with_font_17) {
    print("gone");
    set_text_size(0, 40, 25, text_size_given::columns | text_size_given::rows);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->width, 40);
    EXPECT_EQ(page()->height, 25);
    EXPECT_EQ(page()->font, 17);
    // A page of 40 * 25 cells takes 2000 bytes, so pages now start 2048 bytes apart and not 4096.
    EXPECT_EQ(image_at(page_slot(1))->buffer, video_memory() + 2048);
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(get_display_page(), get_write_page());
    // The requested size is used up by the rebuild and must not linger into a later mode change.
    EXPECT_EQ(screen_state.requested_columns, -1);
}

// cols and rows count only if their flag is set in given; the case with 0 rows passes because only
// the columns are given.
struct size_case {
    int32_t cols, rows;
    uint32_t given;
    int32_t width, height, font;
};
class text_size_cases : public screen_test, public ::testing::WithParamInterface<size_case> {};
TEST_P(text_size_cases, font_follows_the_rows) {
    const size_case& c = GetParam();
    set_text_size(0, c.cols, c.rows, c.given);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->width, c.width);
    EXPECT_EQ(page()->height, c.height);
    EXPECT_EQ(page()->font, c.font);
}
// The rows choose the font: 25 and 30 rows use 16, 43 use 14 and 50 use 8. At 40 columns the
// double-width partner, one number higher, is taken: 17 for 25 rows and 15 for 43.
INSTANTIATE_TEST_SUITE_P(text_statements, text_size_cases,
                         ::testing::Values(size_case{80, 43, text_size_given::rows, 80, 43, 14},
                                           size_case{80, 50, text_size_given::rows, 80, 50, 8},
                                           size_case{40, 0, text_size_given::columns, 40, 25, 17},
                                           size_case{40, 43, 3, 40, 43, 15},
                                           size_case{100, 30, 3, 100, 30, 16}));

TEST_F(screen_test, set_text_size_errors) {
    // A call with nothing given is an error, and so are 0 columns and a first argument of 1.
    set_text_size(0, 0, 0, 0);
    EXPECT_EQ(error(), 5);
    clear_error();
    set_text_size(0, 0, 25, 3);
    EXPECT_EQ(error(), 5);
    clear_error();
    set_text_size(1, 80, 25, 3);
    EXPECT_EQ(error(), 5);
    clear_error();
    // With a first argument of 2 the call is accepted but the page keeps its 80 columns.
    set_text_size(2, 100, 0, text_size_given::columns);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->width, 80);
}

TEST_F(screen_test, a_screen_kept_from_the_previous_one) {
    set_screen_mode(13, 0, 0, 0, 0, screen_mode_given::mode);
    // The text size comes from the screen being left: 320 / 8 = 40 columns and 200 / 8 = 25 rows.
    // Font 17 then follows from that size, as it does in set_text_size.
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(page()->width, 40) << "320 x 200 with font 8 is 40 x 25 cells";
    EXPECT_EQ(page()->height, 25);
    EXPECT_EQ(page()->font, 17);
    set_screen_mode(9, 0, 0, 0, 0, screen_mode_given::mode);
    // The font chosen in mode 9 decides how many rows the text screen gets. The 43 rows then keep
    // font 8, whereas asking set_text_size for 43 rows gives font 14.
    set_font(8, 0, 0);
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->width, 80);
    EXPECT_EQ(page()->height, 43);
    EXPECT_EQ(page()->font, 8) << "43 rows kept from the previous screen use font 8";
}
