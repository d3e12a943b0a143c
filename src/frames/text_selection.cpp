/*
 * Turns pointer positions over a displayed text frame into a span of cells, and that span into
 * highlight rectangles and UTF-8 text. A point is first mapped to a cell, which then feeds the
 * press, move and release handlers that share one selection record. Each handler's return value
 * says whether a redraw or a copy is due; drawing and copying are left to the caller. Spans
 * include both end cells and run in reading order, so rows between the ends are covered in full.
 */
#include "frames/text_selection.h"

#include "screen/codepage_437_text.h"

#include <algorithm>
#include <cmath>

namespace {

bool before(text_position a, text_position b) {
    return a.row < b.row || (a.row == b.row && a.column < b.column);
}

text_span ordered(text_position a, text_position b) {
    return before(b, a) ? text_span{b, a} : text_span{a, b};
}

uint8_t character_at(const shown_text& text, int32_t row, int32_t column) {
    return static_cast<uint8_t>(text.cells[static_cast<size_t>(row * text.columns + column)] &
                                0xFF);
}

bool blank(uint8_t c) {
    // In code page 437 the codes 0, 32 and 255 all appear as empty space, so each ends a word and
    // is trimmed at row ends.
    return c == 32 || c == 0 || c == 255;
}

bool fits(const text_span& span, const shown_text& text) {
    auto inside = [&](text_position p) {
        return p.row >= 0 && p.row < text.rows && p.column >= 0 && p.column < text.columns;
    };
    // A span kept from an earlier, larger page fails here, which keeps the cell reads in bounds.
    return text.cells && inside(span.first) && inside(span.last) && !before(span.last, span.first);
}

} // namespace

shown_text text_of_frame(const display_frame& frame) {
    const text_frame_cells& t = frame.text;
    if (!t.valid || !t.cells || t.columns <= 0) return {};
    // The cell width is derived: a frame 640 pixels wide with 80 columns gives 8.
    return {t.cells, t.columns, t.rows, frame.frame_width / t.columns, t.cell_height};
}

bool cell_at_point(const frame_placement& where, const shown_text& text, float x, float y,
                   text_position* cell) {
    // Writing the scale tests as !(scale > 0) also rejects NaN, which scale <= 0 would let
    // through.
    if (!text.cells || text.columns <= 0 || text.rows <= 0 || text.cell_width <= 0 ||
        text.cell_height <= 0 || !(where.scale_x > 0) || !(where.scale_y > 0) ||
        !std::isfinite(x) || !std::isfinite(y))
        return false;
    // The frame pixel under the point. Outside the frame it lies beyond the
    // grid and is clamped back into it (first as a float: a point far away
    // must not overflow the conversion).
    const float limit_x = static_cast<float>(text.columns * text.cell_width);
    const float limit_y = static_cast<float>(text.rows * text.cell_height);
    auto frame_x =
        static_cast<int32_t>(std::clamp(std::floor((x - where.x) / where.scale_x), -1.0f, limit_x));
    auto frame_y =
        static_cast<int32_t>(std::clamp(std::floor((y - where.y) / where.scale_y), -1.0f, limit_y));
    // With 80 columns of 8 pixels, a point past the right edge gives 640 / 8 = 80, clamped to
    // column 79.
    cell->column = std::clamp(frame_x < 0 ? -1 : frame_x / text.cell_width, 0, text.columns - 1);
    cell->row = std::clamp(frame_y < 0 ? -1 : frame_y / text.cell_height, 0, text.rows - 1);
    return true;
}

std::vector<frame_rect> span_frame_rects(const text_span& span, const shown_text& text) {
    std::vector<frame_rect> rects;
    if (!fits(span, text)) return rects;
    for (int32_t row = span.first.row; row <= span.last.row; ++row) {
        int32_t from = row == span.first.row ? span.first.column : 0;
        int32_t to = row == span.last.row ? span.last.column : text.columns - 1;
        // Right and bottom edges are inclusive: columns 2 to 4 at width 8 cover pixels 16 to 39.
        rects.push_back({from * text.cell_width, row * text.cell_height,
                         (to + 1) * text.cell_width - 1, (row + 1) * text.cell_height - 1});
    }
    return rects;
}

std::string span_text(const text_span& span, const shown_text& text) {
    std::string out;
    if (!fits(span, text)) return out;
    for (int32_t row = span.first.row; row <= span.last.row; ++row) {
        int32_t from = row == span.first.row ? span.first.column : 0;
        // Trailing blanks are dropped from each row; an entirely blank row leaves to below from
        // and contributes only its line break.
        int32_t to = row == span.last.row ? span.last.column : text.columns - 1;
        while (to >= from && blank(character_at(text, row, to))) --to;
        if (row > span.first.row) out += '\n';
        for (int32_t column = from; column <= to; ++column)
            append_codepage_437_as_utf8(out, character_at(text, row, column));
    }
    return out;
}

text_span word_span(const shown_text& text, text_position cell) {
    text_span span{cell, cell};
    // A blank or out-of-range cell is returned as a span of itself; words never continue across
    // rows.
    if (!fits(span, text) || blank(character_at(text, cell.row, cell.column))) return span;
    while (span.first.column > 0 && !blank(character_at(text, cell.row, span.first.column - 1)))
        --span.first.column;
    while (span.last.column < text.columns - 1 &&
           !blank(character_at(text, cell.row, span.last.column + 1)))
        ++span.last.column;
    return span;
}

selection_change selection_press(text_selection_record& s, const shown_text& text,
                                 text_position cell, int64_t now_ms) {
    bool was_shown = s.shown;
    bool double_click = now_ms - s.last_press_ms <= double_click_ms && cell == s.last_press_cell;
    // With now_ms at 0 or above, this value puts the next press beyond the double-click interval.
    s.last_press_ms = double_click ? -double_click_ms - 1 : now_ms; // a third press starts anew
    s.last_press_cell = cell;
    s.pressed = true;
    s.anchor = cell;
    s.by_words = double_click;
    if (double_click) {
        s.anchor_word = word_span(text, cell);
        s.span = s.anchor_word;
        s.shown = true;
        return selection_change::redraw;
    }
    s.shown = false;
    s.span = {cell, cell};
    return was_shown ? selection_change::redraw : selection_change::none;
}

selection_change selection_move(text_selection_record& s, const shown_text& text,
                                text_position cell) {
    if (!s.pressed) return selection_change::none;
    text_span next;
    if (s.by_words) {
        // From the double-clicked word to the word the pointer is on.
        text_span there = word_span(text, cell);
        // With the anchor word at columns 10-14, pointing at a word at 3-6 selects 3-14, and one
        // at 20-25 selects 10-25.
        next = before(there.first, s.anchor_word.first)
                   ? text_span{there.first, s.anchor_word.last}
                   : text_span{s.anchor_word.first, there.last};
    } else {
        // Movement within the pressed cell selects nothing until the pointer has left it; after
        // that, returning selects that single cell.
        if (!s.shown && cell == s.anchor) return selection_change::none;
        next = ordered(s.anchor, cell);
    }
    if (s.shown && next.first == s.span.first && next.last == s.span.last)
        return selection_change::none;
    s.span = next;
    s.shown = true;
    return selection_change::redraw;
}

selection_change selection_release(text_selection_record& s) {
    if (!s.pressed) return selection_change::none;
    s.pressed = false;
    // The span stays shown after release, and clearing pressed first means a repeated release
    // cannot ask for a second copy.
    return s.shown ? selection_change::copy : selection_change::none;
}

selection_change selection_clear(text_selection_record& s) {
    bool was_shown = s.shown;
    s.shown = false;
    // Ending the drag too keeps later moves from bringing the selection back before a new press.
    s.pressed = false;
    return was_shown ? selection_change::redraw : selection_change::none;
}
