/*
 * Checks the arguments of screen statements and applies them to the write page's record. The bits
 * in given tell which arguments count; the others keep a current value or a default. Colours,
 * cursor and print region are stored straight into the record, where text output reads them, while
 * a new text size is left in screen_state for set_screen_mode. Only locate_cursor chains the two,
 * growing the screen once through set_text_size to reach a row outside the print region.
 */
#include "screen/text_statements.h"

#include "base/statement_frame.h"
#include "screen/fonts.h"
#include "screen/screen.h"

#include <cstring>

namespace {

int32_t page_columns(const image_record* r) {
    if (r->is_text) return r->width;
    const int32_t fw = font_width_of(r->font);
    // A font of no fixed width gives one column per pixel.
    return fw > 0 ? r->width / fw : r->width;
}

// Every existing screen page.
template <class F> void for_each_screen_page(F f) {
    const auto& p = screen_state.page_table;
    for (int32_t n = 0; n < p.count; ++n)
        if (p.entries[n]) f(image_at(p.entries[n]));
}

} // namespace

void set_colour(int32_t foreground, int32_t background, int32_t, uint32_t given) {
    if (error_pending()) return;
    if (!(given & (colour_given::foreground | colour_given::background | colour_given::third)))
        return;
    image_record* w = write_page_record();
    if (!w) return;
    // As unsigned values, negative colours become huge and fail the same upper-limit tests: -1
    // turns into 4294967295.
    const auto fg = static_cast<uint32_t>(foreground);
    const auto bg = static_cast<uint32_t>(background);
    if (w->is_text) {
        if (((given & colour_given::foreground) && fg > 31) ||
            ((given & colour_given::background) && bg > 15)) {
            raise_error(error_codes::illegal_function_call);
            return;
        }
        if (given & colour_given::foreground) w->fg_colour = fg;
        // Backgrounds 8 to 15 are accepted but lose their high bit, so 9 is stored as 1.
        if (given & colour_given::background) w->bg_colour = bg & 7;
        return;
    }
    // Graphics pages: colours within the page's colour range.
    if (w->screen_mode != 32 && (((given & colour_given::foreground) && fg > w->colour_mask) ||
                                 ((given & colour_given::background) && bg > w->colour_mask))) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    if (given & colour_given::foreground) w->fg_colour = w->draw_colour = fg;
    if (given & colour_given::background) w->bg_colour = bg;
}

void locate_cursor(int32_t row, int32_t column, int32_t shown, int32_t start_line, int32_t end_line,
                   uint32_t given) {
    if (error_pending()) return;
    image_record* w = write_page_record();
    if (!w) return;
    auto& s = screen_state;
    if (given & locate_given::row) {
        if (row < w->print_top) {
            raise_error(error_codes::illegal_function_call);
            return;
        }
        // The page's bottom row can be reached even outside the print region: with 25 rows and
        // region 1 to 24, row 25 passes, and row 26 needs the switch below.
        if (row != page_rows(w) && row > w->print_bottom) {
            if (!s.auto_extend) {
                raise_error(error_codes::illegal_function_call);
                return;
            }
            // Disarmed before the checks that follow, so one attempt uses it up whatever its
            // outcome.
            s.auto_extend = 0;
            // The column is tested before the screen is switched, since a failure found afterwards
            // would come too late to keep the old size.
            if (row > 50 ||
                ((given & locate_given::column) && (column < 1 || column > page_columns(w)))) {
                raise_error(error_codes::illegal_function_call);
                return;
            }
            // The one-time switch to 80 x 50, keeping rows 1-25 of an
            // 80-column page 0 and the colours.
            uint16_t saved[2000];
            copy_cells_out(reinterpret_cast<const uint16_t*>(video_memory()), saved, 2000);
            const uint32_t fg = w->fg_colour, bg = w->bg_colour;
            set_text_size(0, 80, 50, text_size_given::columns | text_size_given::rows);
            if (error_pending()) return;
            move_cells(reinterpret_cast<uint16_t*>(video_memory()), saved, 2000);
            // The record is fetched again rather than kept across the mode change, and the colours
            // go into the one now being written.
            w = write_page_record();
            if (!w) return;
            w->fg_colour = fg;
            w->bg_colour = bg;
        }
    }
    // All remaining checks come before the first store, so a bad cursor line cannot leave the
    // cursor already moved.
    if (((given & locate_given::column) && (column < 1 || column > page_columns(w))) ||
        ((given & locate_given::shown) && (shown < 0 || shown > 1)) ||
        ((given & locate_given::start_line) && (start_line < 0 || start_line > 31)) ||
        ((given & locate_given::end_line) && (end_line < 0 || end_line > 31))) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    if (given & locate_given::row) w->cursor_row.store(static_cast<int16_t>(row));
    if (given & locate_given::column) w->cursor_col.store(static_cast<int16_t>(column));
    if (given & (locate_given::row | locate_given::column)) {
        // Placing the cursor cancels an owed line feed. Changing only its look keeps the debt:
        // print_bytes and get_cursor_row test for non-zero, so 2 still counts as owed.
        w->cursor_held.store(0);
    } else if (w->cursor_held.load() != 0) {
        w->cursor_held.store(2);
    }
    const bool on_screen = (w->image_flags & image_flag::screen_page) != 0;
    if (given & locate_given::shown) {
        const auto v = static_cast<uint8_t>(shown);
        w->cursor_shown.store(v);
        // Screen pages share one cursor look, so it is copied to each of them; a page that is not
        // a screen page changes only itself.
        if (on_screen) for_each_screen_page([v](image_record* r) { r->cursor_shown.store(v); });
    }
    if (given & (locate_given::start_line | locate_given::end_line)) {
        if (given & locate_given::start_line)
            w->cursor_start_line.store(static_cast<uint8_t>(start_line));
        if (given & locate_given::end_line)
            w->cursor_end_line.store(static_cast<uint8_t>(end_line));
        if (on_screen) {
            // Both lines are read back from the record, so one that was not given reaches the
            // other pages with this page's value.
            const uint8_t a = w->cursor_start_line.load(), b = w->cursor_end_line.load();
            for_each_screen_page([a, b](image_record* r) {
                r->cursor_start_line.store(a);
                r->cursor_end_line.store(b);
            });
        }
    }
}

void set_print_region(int32_t top, int32_t bottom, int32_t given) {
    if (error_pending()) return;
    image_record* w = write_page_record();
    if (!w) return;
    const int32_t rows = page_rows(w);
    if (given) {
        // Keeps 1 <= top <= bottom <= rows, which new_line relies on when it turns these rows into
        // cell offsets.
        if (top < 1 || top > bottom || bottom > rows) {
            raise_error(error_codes::illegal_function_call);
            return;
        }
        w->print_top = static_cast<int16_t>(top);
        w->print_bottom = static_cast<int16_t>(bottom);
        w->cursor_row.store(static_cast<int16_t>(top));
    } else {
        w->print_top = 1;
        w->print_bottom = static_cast<int16_t>(rows);
        w->cursor_row.store(1);
    }
    w->cursor_col.store(1);
    w->cursor_held.store(0);
}

void clear_screen(int32_t method, uint32_t colour, uint32_t given) {
    if (error_pending()) return;
    image_record* w = write_page_record();
    if (!w) return;
    if (!(given & clear_given::colour)) {
        colour = w->bg_colour;
    } else if (w->screen_mode != 32 && colour > w->colour_mask) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    if ((given & clear_given::method) && (method < 0 || method > 2)) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    w->cursor_row.store(w->print_top);
    w->cursor_col.store(1);
    if (!w->is_text) return; // graphics pages keep their pixels
    const uint16_t blank = cell_word(32, text_attribute(w->fg_colour, colour & 7));
    const size_t width = w->width;
    // Takes rows from 1, both ends included, and clips them to the page. Rows 24 to 25 of 80
    // columns give offset 23 * 80 = 1840 and 160 cells.
    auto blank_rows = [&](int32_t first, int32_t last) {
        if (first < 1) first = 1;
        if (last > w->height) last = w->height;
        if (first > last) return;
        fill_cells(cell_words(w) + static_cast<size_t>(first - 1) * width,
                   static_cast<size_t>(last - first + 1) * width, blank);
    };
    // With 25 rows and region 5 to 10, no method blanks rows 5 to 10 and row 25, method 0 all 25
    // rows, and method 2 only rows 5 to 10. Method 1 leaves a text page's cells alone.
    if (!(given & clear_given::method)) {
        blank_rows(w->print_top, w->print_bottom);
        blank_rows(w->height, w->height);
    } else if (method == 0) {
        blank_rows(1, w->height);
    } else if (method == 2) {
        blank_rows(w->print_top, w->print_bottom);
    }
}

void set_text_size(int32_t device, int32_t columns, int32_t rows, uint32_t given) {
    if (error_pending()) return;
    auto& s = screen_state;
    // Any request that gets this far, even one refused below, ends the automatic switch of
    // locate_cursor.
    s.auto_extend = 0;
    const uint32_t values = given & (text_size_given::columns | text_size_given::rows);
    if (device == 2) {
        // A printer width is checked, though this program has no printer.
        if (values != text_size_given::columns || columns < 1 || columns > 255)
            raise_error(error_codes::illegal_function_call);
        return;
    }
    if (device != 0 || values == 0 || ((given & text_size_given::columns) && columns <= 0) ||
        ((given & text_size_given::rows) && rows <= 0)) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    image_record* w = write_page_record();
    if (!w || !w->is_text) return; // graphics pages keep their size
    // A dimension left out keeps the page's present value, so rows can change alone.
    if (!(given & text_size_given::columns)) columns = w->width;
    if (!(given & text_size_given::rows)) rows = w->height;
    // A page's width and height are 16-bit fields.
    if (columns > 65535 || rows > 65535) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    // The row count picks the font and narrow pages take the next number: 80 x 25 gives 16, 80 x
    // 43 gives 14, 80 x 50 gives 8, and 40 x 25 gives 17.
    int32_t font = rows <= 42 ? 16 : rows <= 49 ? 14 : 8;
    if (columns <= 40) font += 1;
    // Asking for the present size returns before the mode is set again, so the page stays as it
    // is.
    if (font == w->font && columns == w->width && rows == w->height) return;
    // The call below carries no size, so the request must be stored before it.
    s.requested_columns = columns;
    s.requested_rows = rows;
    s.requested_font = font;
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
}

int32_t get_cursor_row() {
    const image_record* w = write_page_record();
    if (!w) return 0;
    const int32_t row = w->cursor_row.load();
    if (w->cursor_held.load() == 0) return row;
    // Follows what new_line will do: row 10 becomes 11, but at or below print_bottom the region
    // scrolls and output starts on print_bottom.
    return row < w->print_bottom ? row + 1 : w->print_bottom;
}

int32_t get_cursor_col() {
    const image_record* w = write_page_record();
    if (!w) return 0;
    return w->cursor_held.load() == 0 ? w->cursor_col.load() : 1;
}
