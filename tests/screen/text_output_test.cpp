// Text output on the start-up screen: 80 x 25, print region rows 1-24.
#include "screen_fixture.h"

#include <string>

// Checks where text lands and where the cursor ends when strings, control codes and line ends go
// through print_text. Most cases turn on the owed line feed: filling column 80 leaves the cursor
// there and sets cursor_held, and the next output makes the feed. Scrolling is confined to the
// print region, rows 1 to 24 at start-up. Later tests cover the helpers that move the cursor ahead
// of the text, make_fit and advance_to_zone.
TEST_F(screen_test, print_statement_leaves_text_and_moves_to_next_row) {
    print_line("irj be egy szamot!");
    EXPECT_EQ(row(1), "irj be egy szamot!");
    for (int c = 1; c <= 18; ++c) EXPECT_EQ(attribute(1, c), 0x07) << c;
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(held(), 0);
}

TEST_F(screen_test, prompt_stays_on_its_row) {
    print("? ");
    EXPECT_EQ(cursor_row(), 1);
    // The trailing space counts, so the cursor is on column 3. A check through row() would miss
    // this, as it trims trailing spaces.
    EXPECT_EQ(cursor_col(), 3);
}

TEST_F(screen_test, empty_output_with_and_without_line_end) {
    locate(3, 5);
    print("");
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_col(), 5);
    // Only the line-end flag moves the cursor; the empty text by itself changes nothing.
    print("", 1);
    EXPECT_EQ(cursor_row(), 4);
    EXPECT_EQ(cursor_col(), 1);
}

// One row per case: a start column, outputs (text, line end), the cursor
// and owed line feed after them.
struct output_case {
    // Also serves as the test's name in googletest, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    int start_col;
    std::vector<std::pair<std::string, int>> outputs;
    int row, col, held;
};

class output_cases : public screen_test, public ::testing::WithParamInterface<output_case> {};

TEST_P(output_cases, cursor_ends_where_expected) {
    const output_case& c = GetParam();
    locate(1, c.start_col);
    // The outputs run as separate calls, so an owed feed has to survive from one call to the next.
    for (const auto& [text, finish] : c.outputs) print(text, finish);
    EXPECT_EQ(cursor_row(), c.row);
    EXPECT_EQ(cursor_col(), c.col);
    EXPECT_EQ(held(), c.held);
}

const std::string s80(80, 'x');
const std::string s81 = std::string(80, 'x') + "y";

// A full row with a line end makes one feed and not two, because the owed feed and the line end
// are the same one. A carriage return in the text is a line end of its own, so "ab\r" with the
// flag ends on row 3. Tab stops are columns 9, 17 and so on: column 2 goes to 9 and column 9 to
// 17. From 73 the next stop would be 81, so the spaces fill the row up to column 80 and the feed
// is owed.
INSTANTIATE_TEST_SUITE_P(
    text_output, output_cases,
    ::testing::Values(
        output_case{"eighty_with_line_end_one_feed", 1, {{s80, 1}}, 2, 1, 0},
        output_case{"eighty_without_line_end_is_held", 1, {{s80, 0}}, 1, 80, 1},
        output_case{"held_then_empty_line_end_one_feed", 1, {{s80, 0}, {"", 1}}, 2, 1, 0},
        output_case{"held_then_empty_keeps_it_owed", 1, {{s80, 0}, {"", 0}}, 1, 80, 1},
        output_case{"held_then_x_on_next_row", 1, {{s80, 0}, {"x", 0}}, 2, 2, 0},
        output_case{"eighty_one_with_line_end", 1, {{s81, 1}}, 3, 1, 0},
        output_case{"eighty_one_without_line_end", 1, {{s81, 0}}, 2, 2, 0},
        output_case{"line_feed_then_line_end_feeds_twice", 1, {{"ab\r", 1}}, 3, 1, 0},
        output_case{"last_char_wraps_no_second_feed", 71, {{"0123456789", 1}}, 2, 1, 0},
        output_case{"tab_from_column_2", 1, {{"A\t", 0}}, 1, 9, 0},
        output_case{"tab_at_column_8_one_space", 8, {{"\t", 0}}, 1, 9, 0},
        output_case{"tab_at_column_9_to_17", 9, {{"\t", 0}}, 1, 17, 0},
        output_case{"tab_at_column_80_is_held", 80, {{"\t", 0}}, 1, 80, 1},
        output_case{"tab_from_73_is_held_at_80", 73, {{"\t", 0}}, 1, 80, 1},
        output_case{"home_code_11", 30, {{"ab\x0b", 0}}, 1, 1, 0},
        output_case{"cursor_left_at_home_does_nothing", 1, {{"\x1d", 0}}, 1, 1, 0},
        output_case{"cursor_right_and_left", 10, {{"\x1c\x1c\x1d", 0}}, 1, 11, 0},
        output_case{"cursor_down_then_up", 5, {{"\x1f\x1f\x1e", 0}}, 2, 5, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(screen_test, eighty_one_characters_wrap_the_last_one) {
    print(s81, 1);
    EXPECT_EQ(row(1), s80);
    EXPECT_EQ(row(2), "y");
}

TEST_F(screen_test, owed_line_feed_is_made_by_next_output) {
    locate(5, 1);
    print(s80);
    EXPECT_EQ(held(), 1);
    // get_cursor_row and get_cursor_col report the place where the next character will appear, row
    // 6 column 1, although the stored cursor is still held on row 5.
    EXPECT_EQ(get_cursor_row(), 6);
    EXPECT_EQ(get_cursor_col(), 1);
    print("x");
    EXPECT_EQ(row(6), "x");
    EXPECT_EQ(row(5), s80);
}

TEST_F(screen_test, line_end_on_row_24_scrolls_rows_1_to_24_only) {
    for (int r = 1; r <= 24; ++r) {
        locate(r, 1);
        print("row " + std::to_string(r));
    }
    locate(25, 1);
    print("bottom");
    locate(24, 1);
    // Only the background is given, so the foreground stays 7 and the new row gets 4 << 4 | 7 =
    // 0x47.
    set_colour(0, 4, 0, colour_given::background);
    // The cursor stands on the bottom row of the region, so the line end moves rows 2 to 24 up by
    // one and leaves row 25 as it is.
    print("", 1);
    EXPECT_EQ(row(1), "row 2");
    EXPECT_EQ(row(23), "row 24");
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(attribute(24, 1), 0x47) << "blanked with the current colours";
    EXPECT_EQ(row(25), "bottom");
    EXPECT_EQ(attribute(25, 1), 0x07);
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_col(), 1);
}

TEST_F(screen_test, output_on_row_25_scrolls_and_lands_on_row_24) {
    locate(1, 1);
    print("first");
    locate(25, 1);
    // Row 25 lies below the region, so the line end has no next row to go to. It scrolls rows 1 to
    // 24, which loses "first", and puts the cursor on row 24.
    print("end", 1);
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(row(25), "end") << "row 25 itself never scrolls";
    EXPECT_EQ(row(1), "");
}

TEST_F(screen_test, tab_prints_spaces_up_to_the_next_multiple_of_8) {
    locate(1, 1);
    print("ABCDEFGHIJ");
    locate(1, 1);
    print("A\t");
    EXPECT_EQ(row(1), "A       IJ");
}

TEST_F(screen_test, bell_prints_nothing_and_counts) {
    const uint32_t bells = text_output_state.bell_count.load();
    // The literal is split because b is a hex digit: "\x07b" would be the single character 0x7B.
    print("a\x07"
          "b");
    EXPECT_EQ(row(1), "ab");
    EXPECT_EQ(text_output_state.bell_count.load(), bells + 1);
    // The value 2 switches control codes off, so the same byte now prints as a glyph in column 3
    // and the bell count stays put.
    set_control_chars(2);
    print("\x07");
    EXPECT_EQ(character(1, 3), '\x07');
    EXPECT_EQ(text_output_state.bell_count.load(), bells + 1);
    set_control_chars(1);
    EXPECT_EQ(text_output_state.control_chars_off, 0);
}

TEST_F(screen_test, cursor_right_stops_on_the_bottom_row_of_the_region) {
    locate(24, 80);
    // Moving right from column 80 normally goes to the start of the next row. On the region's
    // bottom row it does nothing, since a cursor move must not scroll the text.
    print("\x1c");
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_col(), 80);
    locate(10, 80);
    print("\x1c");
    EXPECT_EQ(cursor_row(), 11);
    EXPECT_EQ(cursor_col(), 1);
}

TEST_F(screen_test, cursor_left_at_column_1_goes_to_end_of_row_above) {
    locate(5, 1);
    print("\x1d");
    EXPECT_EQ(cursor_row(), 4);
    EXPECT_EQ(cursor_col(), 80);
}

TEST_F(screen_test, form_feed_clears_the_screen) {
    print_line("hello");
    locate(25, 1);
    print("bottom");
    // Unlike a scroll, the form feed also blanks row 25, and it sends the cursor home to row 1.
    print("\x0c");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_col(), 1);
}

TEST_F(screen_test, control_codes_print_as_glyphs_when_switched_off) {
    set_control_chars(2);
    print("\x0d\x0a\x09");
    EXPECT_EQ(character(1, 1), '\x0d');
    EXPECT_EQ(character(1, 2), '\x0a');
    EXPECT_EQ(character(1, 3), '\x09');
    EXPECT_EQ(cursor_col(), 4);
    set_control_chars(0);
}

// The cursor starts in this column of row 3, and a string of the given length is about to be
// printed.
struct fit_case {
    int col;
    int length;
    int row_after, col_after;
};
class make_fit_cases : public screen_test, public ::testing::WithParamInterface<fit_case> {};

TEST_P(make_fit_cases, new_line_only_when_the_string_would_pass_the_edge) {
    locate(3, GetParam().col);
    make_fit_length(GetParam().length);
    EXPECT_EQ(cursor_row(), GetParam().row_after);
    EXPECT_EQ(cursor_col(), GetParam().col_after);
}
// The last column needed is col + length - 1: from 75 a length of 6 ends on 80 and stays, while 7
// would end on 81 and moves down. At column 1 even 500 characters stay, because a new row would
// offer no more room.
INSTANTIATE_TEST_SUITE_P(text_output, make_fit_cases,
                         ::testing::Values(fit_case{75, 6, 3, 75}, fit_case{75, 7, 4, 1},
                                           fit_case{1, 500, 3, 1}, fit_case{80, 1, 3, 80},
                                           fit_case{80, 2, 4, 1}));

TEST_F(screen_test, make_fit_does_nothing_while_a_line_feed_is_owed) {
    print(s80);
    // The owed feed already puts the next text at the start of a row; another line end here would
    // leave an empty row.
    make_fit_length(10);
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(held(), 1);
}

TEST_F(screen_test, advance_to_zone_pads_to_14_column_zones) {
    locate(2, 3);
    // Zones start at columns 1, 15, 29 and so on, and the gap is filled with spaces. Column 15
    // already starts a zone but still moves on to 29.
    advance_to_zone();
    EXPECT_EQ(cursor_col(), 15);
    for (int c = 3; c <= 14; ++c) EXPECT_EQ(character(2, c), ' ');
    locate(2, 15);
    advance_to_zone();
    EXPECT_EQ(cursor_col(), 29);
    locate(2, 60);
    // The next multiple would be column 71, but a zone of 14 from there would need columns up to
    // 84. The cursor ends on column 80 of the same row instead.
    advance_to_zone();
    EXPECT_EQ(cursor_col(), 80);
    EXPECT_EQ(cursor_row(), 2);
}

TEST_F(screen_test, advance_to_zone_makes_an_owed_line_feed) {
    locate(2, 1);
    print(s80);
    // The owed feed is all that happens: the cursor lands on column 1 of the next row and is not
    // padded on to 15.
    advance_to_zone();
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_col(), 1);
}

TEST_F(screen_test, pending_error_prints_nothing) {
    statement_frame.error_code.store(5);
    // With an error pending, both the text and the line end are skipped, so the cursor stays where
    // it was.
    print("abc", 1);
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(cursor_row(), 1);
}

TEST_F(screen_test, scrolling_stays_inside_a_narrow_print_region) {
    for (int r = 1; r <= 25; ++r) {
        locate(r, 1);
        print(std::to_string(r));
    }
    set_print_region(3, 5, 1);
    // Setting the region puts the cursor on its top row, so it has to be moved to the bottom row
    // before the line end can scroll.
    locate(5, 1);
    print("", 1);
    EXPECT_EQ(row(2), "2");
    EXPECT_EQ(row(3), "4");
    // Only rows 3 to 5 move up: "3" is lost, and rows 2 and 6 on either side stay.
    EXPECT_EQ(row(4), "5");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "6");
}
