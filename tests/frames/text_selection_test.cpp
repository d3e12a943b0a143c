/*
 * Checks the path from a point on a displayed text frame to copied text. text_of_frame yields the
 * cell grid, cell_at_point turns a point into a cell, the press, move and release calls build a
 * span in a text_selection_record, and span_frame_rects and span_text turn a span into pixels and
 * UTF-8. The grid travels as a shown_text that points at cells held elsewhere, so a screen_rows
 * must outlive the grids taken from it. Expected positions are written 1-based through at(), while
 * text_position counts from zero.
 */
#include "frames/text_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An 80 x 25 screen of 8 x 16 cells holding the given rows (1-based).
struct screen_rows {
    // A cell has its character in the low byte and its attribute in the high byte, so 0x0720 is a
    // space (0x20) under attribute 0x07. Cells that no row writes therefore read as blanks.
    std::vector<uint16_t> cells = std::vector<uint16_t>(80 * 25, 0x0720);
    // Rows must lie in 1 to 25 and texts must fit in 80 characters. The index is (row - 1) * 80 +
    // i, so row 7 starts at cell 480 and a longer text would run on into row 8.
    explicit screen_rows(const std::vector<std::pair<int, std::string>>& rows) {
        for (const auto& [row, text] : rows)
            for (size_t i = 0; i < text.size(); ++i)
                cells[static_cast<size_t>(row - 1) * 80 + i] =
                    static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(text[i]));
    }
    // The result borrows cells.data(), so it holds while this object lives and its vector is not
    // resized.
    shown_text text() const { return {cells.data(), 80, 25, 8, 16}; }
};

text_position at(int row, int column) { // 1-based, as the screen counts
    return {row - 1, column - 1};
}

TEST(text_selection, a_frame_shows_its_text_page_or_none) {
    screen_rows screen({{1, "x"}});
    display_frame frame;
    frame.frame_width = 640;
    frame.frame_height = 400;
    frame.text.columns = 80;
    frame.text.rows = 25;
    frame.text.cells = screen.cells.data();
    EXPECT_EQ(text_of_frame(frame).cells, nullptr) << "a frame of no text page";
    frame.text.valid = true;
    const shown_text text = text_of_frame(frame);
    EXPECT_EQ(text.cells, screen.cells.data());
    EXPECT_EQ(text.columns, 80);
    EXPECT_EQ(text.rows, 25);
    // The test sets no cell size; the expected one follows from the frame size: 640 / 80 = 8 wide
    // and 400 / 25 = 16 high.
    EXPECT_EQ(text.cell_width, 8);
    EXPECT_EQ(text.cell_height, 16);
    // The page is still marked valid, so the zero column count alone must lead to the null result;
    // a width of 640 / 0 could not be formed.
    frame.text.columns = 0;
    EXPECT_EQ(text_of_frame(frame).cells, nullptr) << "no columns";
}

TEST(text_selection, points_find_their_cells_at_every_placement) {
    screen_rows screen({});
    struct row {
        const char* name;
        frame_placement where;
        float x, y;
        text_position cell;
    };
    // A point loses the offset, is divided by the scale and then by the cell size: at scale 2, x =
    // 31.5 gives 15.75 and 15.75 / 8 falls in column 2, while 32.0 gives 16 and column 3. Points
    // outside the frame clamp to the nearest edge cell, each axis by itself: 10 lies left of the
    // offset 96 and gives column 1, while y = 500 / 2.7 is about 185 and gives row 12.
    const row rows[] = {
        {"one_to_one", {0, 0, 1, 1}, 12.5f, 20.5f, at(2, 2)},
        {"last_pixel_of_a_cell", {0, 0, 1, 1}, 15.9f, 31.9f, at(2, 2)},
        {"scale_2", {0, 0, 2, 2}, 31.5f, 63.5f, at(2, 2)},
        {"scale_2_next_cell", {0, 0, 2, 2}, 32.0f, 64.0f, at(3, 3)},
        {"fractional_scale", {0, 0, 1.5f, 1.5f}, 12.0f, 23.9f, at(1, 2)},
        {"placed_off_the_origin", {96, 40, 2.7f, 2.7f}, 96.0f, 40.0f, at(1, 1)},
        {"left_of_the_frame", {96, 0, 2.7f, 2.7f}, 10.0f, 500.0f, at(12, 1)},
        {"beyond_the_frame", {0, 0, 1, 1}, 900.0f, -40.0f, at(1, 80)},
        {"far_beyond", {0, 0, 1, 1}, 3e38f, -3e38f, at(1, 80)},
    };
    for (const auto& r : rows) {
        text_position cell;
        ASSERT_TRUE(cell_at_point(r.where, screen.text(), r.x, r.y, &cell)) << r.name;
        EXPECT_EQ(cell, r.cell) << r.name << ": row " << cell.row + 1 << " column "
                                << cell.column + 1;
    }
    text_position cell;
    EXPECT_FALSE(cell_at_point({}, shown_text{}, 1, 1, &cell)) << "a frame without text";
    EXPECT_FALSE(cell_at_point({0, 0, 0, 1}, screen.text(), 1, 1, &cell)) << "a frame not shown";
    // NaN compares false with both edges, so it has no nearest cell to clamp to as the far points
    // do, and is refused.
    EXPECT_FALSE(cell_at_point({}, screen.text(), std::nanf(""), 1, &cell)) << "no point";
}

TEST(text_selection, a_span_covers_rows_like_terminal_text) {
    screen_rows screen({});
    std::vector<frame_rect> one = span_frame_rects({at(7, 3), at(7, 5)}, screen.text());
    // Both corners are inclusive pixels: columns 3 to 5 cover x from 2 * 8 = 16 to 5 * 8 - 1 = 39,
    // and row 7 covers y from 96 to 111.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x1, 16);
    EXPECT_EQ(one[0].y1, 96);
    EXPECT_EQ(one[0].x2, 39);
    EXPECT_EQ(one[0].y2, 111);
    // The first row runs from its start column to the right edge, the middle row is full width,
    // and the last row stops after column 2, at pixel 15.
    std::vector<frame_rect> three = span_frame_rects({at(2, 70), at(4, 2)}, screen.text());
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].x1, 69 * 8);
    EXPECT_EQ(three[0].x2, 639);
    EXPECT_EQ(three[1].x1, 0);
    EXPECT_EQ(three[1].x2, 639);
    EXPECT_EQ(three[2].x1, 0);
    EXPECT_EQ(three[2].x2, 15);
    EXPECT_TRUE(span_frame_rects({at(3, 1), at(2, 1)}, screen.text()).empty()) << "reversed";
    EXPECT_TRUE(span_frame_rects({at(1, 1), at(26, 1)}, screen.text()).empty()) << "off screen";
}

TEST(text_selection, span_text_is_utf8_with_trailing_blanks_dropped) {
    // Bytes above 127 are code page 437: 0x82 is é and 0xE1 is ß, each of which becomes two bytes
    // in UTF-8.
    screen_rows screen({{6, "a 2 szam osszege:"}, {7, " 7.5"}, {8, "caf\x82 \xE1 "}});
    struct row {
        const char* name;
        text_span span;
        std::string text;
    };
    // Trailing blanks go from each row separately, while leading ones stay, as in " 7.5". Newlines
    // stand between rows and not after the last, so the blank rows 9 and 10 add two newlines to
    // row 8.
    const row rows[] = {
        {"the_sum_row", {at(7, 1), at(7, 80)}, " 7.5"},
        {"within_a_row", {at(6, 3), at(6, 8)}, "2 szam"},
        {"blank_cells_only", {at(7, 10), at(7, 20)}, ""},
        {"rows_joined", {at(6, 10), at(8, 80)}, "osszege:\n 7.5\ncafé ß"},
        {"empty_rows_kept", {at(8, 1), at(10, 3)}, "café ß\n\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(span_text(r.span, screen.text()), r.text) << r.name;
}

TEST(text_selection, a_word_is_the_run_of_non_blank_cells) {
    // The literal for row 8 is split after \xFF because a hex escape takes every hex digit that
    // follows, and a and b are hex digits.
    screen_rows screen({{7, "-1.75E+12  x"},
                        {8, "\xFF"
                            "ab\0cd"}});
    struct row {
        text_position cell;
        text_span word;
    };
    const row rows[] = {
        {at(7, 1), {at(7, 1), at(7, 9)}},
        {at(7, 5), {at(7, 1), at(7, 9)}},
        {at(7, 9), {at(7, 1), at(7, 9)}},
        {at(7, 10), {at(7, 10), at(7, 10)}}, // a blank is a word of itself
        {at(7, 12), {at(7, 12), at(7, 12)}},
        {at(8, 2), {at(8, 2), at(8, 3)}}, // 255 and 0 are blanks too
    };
    for (const auto& r : rows) {
        text_span w = word_span(screen.text(), r.cell);
        EXPECT_EQ(w.first, r.word.first) << r.cell.column;
        EXPECT_EQ(w.last, r.word.last) << r.cell.column;
    }
}

// One record goes through all the steps, so each step starts from the state the one before it
// left. The times passed to selection_press are in milliseconds and decide whether a press is the
// second of a double-click.
TEST(text_selection, a_drag_selects_a_click_clears_a_double_click_takes_a_word) {
    screen_rows screen({{7, " 7.5 and more"}});
    shown_text text = screen.text();
    text_selection_record s;
    // A click selects nothing and copies nothing.
    EXPECT_EQ(selection_press(s, text, at(7, 3), 1000), selection_change::none);
    EXPECT_EQ(selection_move(s, text, at(7, 3)), selection_change::none);
    EXPECT_EQ(selection_release(s), selection_change::none);
    EXPECT_FALSE(s.shown);
    // A drag, backwards as well.
    EXPECT_EQ(selection_press(s, text, at(7, 6), 5000), selection_change::none);
    EXPECT_EQ(selection_move(s, text, at(7, 2)), selection_change::redraw);
    EXPECT_EQ(selection_move(s, text, at(7, 2)), selection_change::none) << "no change";
    EXPECT_EQ(selection_release(s), selection_change::copy);
    EXPECT_TRUE(s.shown);
    // The drag ran from column 6 back to column 2, yet the span is put in reading order, so
    // columns 2 to 6 give "7.5 a".
    EXPECT_EQ(span_text(s.span, text), "7.5 a");
    // A click elsewhere clears it.
    EXPECT_EQ(selection_press(s, text, at(10, 1), 9000), selection_change::redraw);
    EXPECT_EQ(selection_release(s), selection_change::none);
    EXPECT_FALSE(s.shown);
    // Two presses on one cell within the double-click time: its word.
    selection_press(s, text, at(7, 3), 20000);
    selection_release(s);
    // The limit is inclusive: a gap of exactly double_click_ms still makes a double-click. The
    // redraw comes at the press, the copy at the release.
    EXPECT_EQ(selection_press(s, text, at(7, 3), 20000 + double_click_ms),
              selection_change::redraw);
    EXPECT_EQ(selection_release(s), selection_change::copy);
    EXPECT_EQ(span_text(s.span, text), "7.5");
    // A third press starts anew; a late second press is a new click.
    EXPECT_EQ(selection_press(s, text, at(7, 3), 20100 + double_click_ms),
              selection_change::redraw);
    EXPECT_FALSE(s.shown);
    selection_release(s);
    selection_press(s, text, at(7, 3), 30000);
    selection_release(s);
    selection_press(s, text, at(7, 3), 30001 + double_click_ms);
    EXPECT_EQ(selection_release(s), selection_change::none);
    // A double-click and drag extends by words.
    selection_press(s, text, at(7, 3), 40000);
    selection_release(s);
    selection_press(s, text, at(7, 3), 40100);
    // Column 7 is the n of "and"; the span grows to that word's end at column 8 instead of
    // stopping under the pointer.
    EXPECT_EQ(selection_move(s, text, at(7, 7)), selection_change::redraw);
    EXPECT_EQ(selection_release(s), selection_change::copy);
    EXPECT_EQ(span_text(s.span, text), "7.5 and");
    // Another program taking the selection clears it.
    EXPECT_EQ(selection_clear(s), selection_change::redraw);
    EXPECT_EQ(selection_clear(s), selection_change::none);
}

} // namespace
