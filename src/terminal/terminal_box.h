// Message boxes drawn as a box of text over the terminal's picture, and the
// keys that answer them: Return takes the highlighted button (at first the
// default, OK or Yes), Escape answers an OK box and does nothing in a Yes/No
// box, Tab, Shift+Tab, Left and Right move the highlight, Y and N answer Yes
// and No. Pure: the box is drawn into a term_picture.
#pragma once

#include "platform/platform.h"
#include "terminal/terminal_keys.h"
#include "terminal/terminal_screen.h"

#include <string>

struct terminal_box {
    std::string title, text;
    box_buttons buttons = box_buttons::ok;
    int selected = 0; // 0 OK or Yes, 1 No
};

// Draws the box centred over the screen's 80 x 25 cells (over the whole
// picture when it is smaller), cut at the picture's edges. Hides the cursor.
void draw_terminal_box(const terminal_box& box, term_picture* picture);

// The answer a key press gives, or box_answer::none when it gives none
// (a highlight move changes box.selected). Releases give nothing.
box_answer terminal_box_key(terminal_box& box, const term_event& e);
