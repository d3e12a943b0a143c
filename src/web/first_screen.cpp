/*
 * Checks a frame's text cell by cell against the expected screen, giving up at the first cell that
 * fits neither it nor a blank.
 */
#include "web/first_screen.h"

first_screen_match match_first_screen(const expected_screen& expected,
                                      const text_frame_cells& frame) {
    if (!frame.valid || !frame.cells || !expected.cells || frame.columns != expected.columns ||
        frame.rows != expected.rows)
        return first_screen_match::other;
    bool whole = true;
    const int32_t count = frame.columns * frame.rows;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t cell = frame.cells[i];
        if (cell == expected.cells[i]) continue;
        // Expected blanks matched above, so a blank here is one still to be filled.
        if (cell != expected.blank) return first_screen_match::other;
        whole = false;
    }
    return whole ? first_screen_match::whole : first_screen_match::partial;
}
