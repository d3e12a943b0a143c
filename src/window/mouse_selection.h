// The mouse on the window: the first button selects text (drag, or
// double-click for a word) and copies it as PRIMARY and CLIPBOARD on
// release; the middle button pastes PRIMARY. What is selected is drawn
// inverted by presentation and never reaches the emulated screen. Main
// thread only.
#pragma once

#include "frames/frames.h"
#include "window/text_selection.h"

// FreeGLUT's mouse and motion callbacks (button numbers and states as
// FreeGLUT gives them), registered by the window.
void register_mouse_callbacks();

// The selection presentation draws over the shown frame.
const text_selection_record& shown_selection();
// The text a frame shows, for the selection's cells.
shown_text text_of_frame(const display_frame& frame);
