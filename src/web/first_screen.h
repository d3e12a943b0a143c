// The first screen the page draws while it is read: a picture of the
// program's screen when it first waits for a key, made at build time by
// running the program's own start (tools/firstscreen), so that the page
// shows it long before the program's threads run. Until the program's own
// screen has become that screen, its frames would show less of it (the
// title alone, say): the front end keeps the page's picture while every
// cell of the program's screen is either the first screen's or still blank,
// and shows the program's frames from the first that is the whole first
// screen, or anything else. Pure (built natively too, for its unit tests).
#pragma once

#include "frames/frames.h"

#include <cstdint>

struct expected_screen {
    const uint16_t* cells; // attribute * 256 + character, rows from the top
    int32_t columns, rows;
    uint16_t blank; // the cell of a cleared screen
};

// The web build's first screen (generated at build time).
extern const expected_screen web_first_screen;

enum class first_screen_match {
    partial, // every cell the expected one or blank, and some still blank
    whole,   // every cell the expected one
    other,   // anything else: another size, no text, another cell
};

first_screen_match match_first_screen(const expected_screen& expected,
                                      const text_frame_cells& frame);
