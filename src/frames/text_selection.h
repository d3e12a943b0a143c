// Selecting text on the shown screen with the mouse: the cells a drag or a
// double-click covers, where they lie in the frame, and their text. The
// selection lives in presentation only (drawn inverted over the frame); the
// emulated screen never sees it. Pure functions and one state record that a
// front end's mouse handling keeps on the thread that gets the mouse
// events; the window and the page share these rules.
#pragma once

#include "frames/frames.h"

#include <cstdint>
#include <string>
#include <vector>

// A cell of the shown text, 0-based.
struct text_position {
    int32_t row = 0, column = 0;
    bool operator==(const text_position&) const = default;
};

// The text a frame shows (its cell words: attribute * 256 + character).
struct shown_text {
    const uint16_t* cells = nullptr;
    int32_t columns = 0, rows = 0;
    int32_t cell_width = 0, cell_height = 0; // pixels of the frame
};

// The text a frame shows; none (no cells) when it shows no text page.
shown_text text_of_frame(const display_frame& frame);

// Where a front end shows the frame, in the units its pointer positions
// come in: the point of the frame's top-left corner and the units per frame
// pixel.
struct frame_placement {
    float x = 0, y = 0;
    float scale_x = 1, scale_y = 1;
};

// The cell under point (x, y) with the frame placed so, clamped into the
// grid (a drag may leave the screen). False when there is no text.
bool cell_at_point(const frame_placement& where, const shown_text& text, float x, float y,
                   text_position* cell);

// Cells from one position to another in reading order, both included,
// running across row ends like the text of a terminal.
struct text_span {
    text_position first, last;
};

// A rectangle of frame pixels, inclusive.
struct frame_rect {
    int32_t x1, y1, x2, y2;
};

// One frame rectangle per row the span touches.
std::vector<frame_rect> span_frame_rects(const text_span& span, const shown_text& text);

// The span's text as UTF-8: each row's part with its trailing blanks (space,
// 0 and 255) removed, rows joined with "\n".
std::string span_text(const text_span& span, const shown_text& text);

// The word around a cell: the run of non-blank cells on its row that holds
// it (a number with its sign, point and exponent is one word); a blank cell
// is a span of itself.
text_span word_span(const shown_text& text, text_position cell);

// A drag or double-click in progress and the selection shown.
constexpr int64_t double_click_ms = 400;
struct text_selection_record {
    bool shown = false; // span is drawn inverted
    text_span span;
    bool pressed = false;  // the button is down
    bool by_words = false; // this press was a double-click
    text_position anchor;  // where the press began
    text_span anchor_word; // the double-clicked word
    int64_t last_press_ms = -double_click_ms - 1;
    text_position last_press_cell;
};

enum class selection_change {
    none,
    redraw, // the shown selection changed
    copy,   // the shown selection changed or not, and its text is to be copied
};

// The first button went down on cell at now_ms: a new selection starts
// (a second press on the same cell within double_click_ms selects its word).
selection_change selection_press(text_selection_record& s, const shown_text& text,
                                 text_position cell, int64_t now_ms);
// The pointer moved to cell with the button down.
selection_change selection_move(text_selection_record& s, const shown_text& text,
                                text_position cell);
// The button went up: a drag or a double-click copies what it selected; a
// plain click only clears what was selected before.
selection_change selection_release(text_selection_record& s);
// The selection is no longer shown (another program took it over).
selection_change selection_clear(text_selection_record& s);
