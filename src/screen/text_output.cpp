/*
 * Turns strings into cells and cursor moves on the write page. print_bytes first settles a line
 * feed still owed, then offers each byte to handle_control and gives the ones it refuses to
 * print_one, which stores through put_char and advances the cursor. Cursor, colours and print
 * region live in the page record, which the public functions fetch for themselves. An output that
 * ends exactly in the last column parks the cursor there and sets cursor_held, so a full bottom
 * row does not scroll until more is printed.
 */
#include "screen/text_output.h"

#include "base/statement_frame.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/text_statements.h"
#include "strings/string_store.h"

#include <cstring>

text_output_state_record text_output_state;

namespace {

// Cell width of the page's font; 0 for a font of no fixed width.
int32_t fixed_width(const image_record* w) {
    return w->is_text ? 1 : font_width_of(w->font);
}

// Columns for the control codes: width on a text page, width / font_width
// with a fixed-width font, width otherwise.
int32_t columns_of(const image_record* w) {
    if (w->is_text) return w->width;
    const int32_t fw = font_width_of(w->font);
    return fw > 0 ? w->width / fw : w->width;
}

bool past_right_edge(const image_record* w, int32_t col) {
    if (w->is_text) return col > w->width;
    int32_t fw = font_width_of(w->font);
    if (fw == 0) fw = 1;
    // True when the cell at col would not fit whole. With 640 pixels and a width of 8, column 80
    // gives 632 < 632 and fits, column 81 gives 632 < 640 and does not. A font of no fixed width
    // counts one pixel per column.
    return w->width - fw < fw * (col - 1);
}

// One printable character: stored at the cursor, the cursor moved on, and at
// the right edge either a new line or the owed line feed of the last one.
void print_one(image_record* w, uint32_t c, bool last, int32_t finish_line, bool& wrapped) {
    put_char(c);
    const int32_t col = w->cursor_col.load() + 1;
    w->cursor_col.store(static_cast<int16_t>(col));
    if (!past_right_edge(w, col)) return;
    // With 80 columns, the 80th character of a longer string moves to the next row at once. As the
    // final character it does so only if the line is to be finished, and wrapped then tells
    // print_bytes that the line has already ended.
    if (finish_line == 1 || !last) {
        new_line();
        wrapped = true;
    } else {
        int32_t fw = font_width_of(w->font);
        if (fw == 0) fw = 1;
        w->cursor_col.store(static_cast<int16_t>(w->is_text ? w->width : w->width / fw));
        w->cursor_held.store(1);
    }
}

// Codes 7, 9-13 and 28-31; returns false for a printable code. The tab is
// handled here too, printing its spaces.
bool handle_control(image_record* w, uint32_t c, bool last, int32_t finish_line, bool& wrapped) {
    const int32_t row = w->cursor_row.load(), col = w->cursor_col.load();
    switch (c) {
    case control_codes::bell: ring_bell(); return true;
    case control_codes::tab:
        if (fixed_width(w) == 0) return true; // no cell width, no tab stops
        for (;;) {
            const int32_t before = w->cursor_col.load();
            // The space printed from a column divisible by 8 is the final one: from column 1 eight
            // spaces go out and the cursor stops at 9. Only that space may count as last, so a tab
            // that meets the right edge earlier wraps and carries on in the next row.
            const bool repeats = before % 8 != 0;
            wrapped = false;
            print_one(w, ' ', last && !repeats, finish_line, wrapped);
            if (!repeats) break;
        }
        return true;
    case control_codes::line_feed:
    case control_codes::carriage_return: new_line(); return true;
    case control_codes::home:
        w->cursor_col.store(1);
        w->cursor_row.store(w->print_top);
        return true;
    case control_codes::clear: clear_screen(0, 0, 0); return true;
    case control_codes::cursor_right: {
        const int32_t columns = columns_of(w);
        // In the last column the cursor goes on to column 1 of the next row, but only above
        // print_bottom; this code never scrolls.
        if (row < w->print_bottom || col < columns) {
            if (col + 1 > columns) {
                w->cursor_row.store(static_cast<int16_t>(row + 1));
                w->cursor_col.store(1);
            } else {
                w->cursor_col.store(static_cast<int16_t>(col + 1));
            }
        }
        return true;
    }
    case control_codes::cursor_left:
        // Column 1 of the region's top row, or of a row below the region, has no row to back into,
        // so the cursor stays. Elsewhere column 1 leads to the last column of the row above.
        if (col == 1 && (row == w->print_top || row > w->print_bottom)) return true;
        if (col - 1 == 0) {
            w->cursor_row.store(static_cast<int16_t>(row - 1));
            w->cursor_col.store(static_cast<int16_t>(columns_of(w)));
        } else {
            w->cursor_col.store(static_cast<int16_t>(col - 1));
        }
        return true;
    case control_codes::cursor_up:
        if (w->print_top < row && row <= w->print_bottom)
            w->cursor_row.store(static_cast<int16_t>(row - 1));
        return true;
    case control_codes::cursor_down:
        if (w->print_top <= row && row < w->print_bottom)
            w->cursor_row.store(static_cast<int16_t>(row + 1));
        return true;
    default: return false;
    }
}

} // namespace

void ring_bell() {
    text_output_state.bell_count.fetch_add(1, std::memory_order_relaxed);
    platform_sleep(bell_delay_ms);
}

void print_bytes(const uint8_t* text, int32_t length, int32_t finish_line) {
    if (error_pending()) return;
    image_record* w = write_page_record();
    if (!w) return;
    if (length < 0) length = 0;

    // The owed line feed is made by the next output that prints something;
    // an empty output that ends the line makes it itself (below).
    if (w->cursor_held.load() != 0) {
        // Any byte settles the debt, a control code included, so a cursor code after a full row
        // acts from column 1 of the new line.
        if (length > 0) {
            w->cursor_held.store(0);
            new_line();
        } else if (finish_line == 1) {
            // Only the mark is dropped here: the new_line at the end of the function makes the
            // single line feed. An empty output that does not end the line leaves it owed.
            w->cursor_held.store(0);
        }
    }

    const bool interpret = !text_output_state.control_chars_off;
    bool wrapped = false;
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t c = text[i];
        const bool last = i == length - 1;
        wrapped = false;
        if (interpret && handle_control(w, c, last, finish_line, wrapped)) continue;
        print_one(w, c, last, finish_line, wrapped);
    }
    // wrapped speaks for the last byte alone. Eighty characters on an empty 80-column row end with
    // one line feed, not two; a final code 13 does not set it, so a second line feed follows.
    if (finish_line == 1 && !wrapped) new_line();
}

void print_text(const string_descriptor* text, int32_t finish_line) {
    if (!text) {
        print_bytes(nullptr, 0, finish_line);
        return;
    }
    print_bytes(text->text, text->length, finish_line);
}

void make_fit_length(int32_t length) {
    if (error_pending()) return;
    image_record* w = write_page_record();
    if (!w) return;
    const int32_t col = w->cursor_col.load();
    // In both cases the text will start in column 1 anyway, so a new line would gain nothing.
    if (w->cursor_held.load() != 0 || col == 1) return;
    if (w->is_text) {
        // From column 71 of 80, ten characters end at column 80 and stay; eleven would end at 81
        // and start a new line.
        if (col + length - 1 > w->width) new_line();
        return;
    }
    int32_t f = font_width_of(w->font);
    if (f == 0) f = 1;
    if ((col - 1) * f + length * f > w->width) new_line();
}

void make_fit(const string_descriptor* text) {
    make_fit_length(text ? text->length : 0);
}

void new_line() {
    image_record* w = write_page_record();
    if (!w) return;
    const int32_t row = w->cursor_row.load() + 1;
    w->cursor_col.store(1);
    // A cursor standing below the region also fails this test, so the region scrolls and the
    // cursor returns to print_bottom.
    if (row <= w->print_bottom) {
        w->cursor_row.store(static_cast<int16_t>(row));
        return;
    }
    if (w->is_text) {
        // Scroll the print region only: rows outside it never move.
        const size_t width = w->width;
        const int32_t top = w->print_top, bottom = w->print_bottom; // from 1
        uint16_t* cells = cell_words(w);
        // For rows 1 to 24 of 80 columns, 23 * 80 = 1840 cells move up from row 2 to row 1, and
        // row 24 is then blanked. A region of one row has nothing to move and is only blanked.
        if (bottom > top)
            move_cells(cells + static_cast<size_t>(top - 1) * width,
                       cells + static_cast<size_t>(top) * width,
                       static_cast<size_t>(bottom - top) * width);
        fill_cells(cells + static_cast<size_t>(bottom - 1) * width, width,
                   cell_word(32, text_attribute(w->fg_colour, w->bg_colour & 7)));
    }
    // Graphics pages keep their pixels: only the cursor goes up.
    w->cursor_row.store(w->print_bottom);
}

void put_char(uint32_t character) {
    image_record* w = write_page_record();
    if (!w || !w->is_text) return; // graphics pages get no glyphs
    const int32_t row = w->cursor_row.load(), col = w->cursor_col.load();
    // A position off the page would index outside the cell buffer, so the character is dropped.
    if (row < 1 || row > w->height || col < 1 || col > w->width) return;
    write_cell(
        w, static_cast<size_t>(row - 1) * w->width + static_cast<size_t>(col - 1),
        cell_word(static_cast<uint8_t>(character), text_attribute(w->fg_colour, w->bg_colour)));
}

void advance_to_zone() {
    if (error_pending()) return;
    image_record* w = write_page_record();
    if (!w) return;
    if (w->cursor_held.load() != 0) {
        new_line();
        w->cursor_held.store(0);
        return;
    }
    static const uint8_t space = ' ';
    for (;;) {
        print_bytes(&space, 1, 0);
        if (error_pending()) return;
        w = write_page_record();
        const int32_t col = w->cursor_col.load();
        // On an 80-column page zones start at columns 1, 15, 29, 43 and 57. Column 71 fails
        // because it lies beyond 80 - 13 = 67 and has no room for 14 columns, so the spaces run on
        // to the last column. At least one space is printed, so a cursor already at 15 moves to
        // 29.
        if (col == 1 || ((col - 1) % 14 == 0 && col <= w->width - 13) || col >= w->width) return;
    }
}

void set_control_chars(int32_t value) {
    text_output_state.control_chars_off = value == 2 ? 1 : 0;
}
