// The mouse on the window: the first button selects text (drag, or
// double-click for a word) and copies it as PRIMARY and CLIPBOARD on
// release; the middle button pastes PRIMARY. What is selected is drawn
// inverted by presentation and never reaches the emulated screen. Main
// thread only.
#pragma once

#include "frames/text_selection.h"
#include "window/present.h"

// FreeGLUT's mouse and motion callbacks (button numbers and states as
// FreeGLUT gives them), registered by the window.
void register_mouse_callbacks();

// The selection presentation draws over the shown frame.
const text_selection_record& shown_selection();
// The cell under window pixel (x, y) (its centre) with the frame placed by
// g, clamped into the grid. False when there is no text.
bool cell_at_window_point(const present_geometry& g, const shown_text& text, int32_t x, int32_t y,
                          text_position* cell);
