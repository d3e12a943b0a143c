// The page's text selection: the mouse events the page forwards (press,
// move, release: a button, a point on the canvas, a time), put through the
// selection rules the window uses, and what the page is to draw over the
// screen and copy. Pure (built natively too, for its unit tests); kept on
// the page's thread, which gets the mouse events, so a selection never
// waits on the program's threads.
#pragma once

#include "frames/text_selection.h"

#include <cstdint>
#include <string>
#include <vector>

enum class page_pointer : int32_t { press = 0, move = 1, release = 2 };

class page_selection {
  public:
    // The text of the frame now on the screen: copied, since the frame goes
    // back to the pool. A frame of no text leaves the selection without
    // cells to select.
    void show_text(const shown_text& text, int32_t frame_width, int32_t frame_height);

    // A mouse event: button as the page numbers it (0 the first), (x, y)
    // relative to the canvas's top-left corner and the canvas's shown size
    // in the same units, now_ms on a steady clock. The first button selects;
    // the others are ignored.
    selection_change pointer(page_pointer kind, int32_t button, double x, double y,
                             double shown_width, double shown_height, double now_ms);

    // The selected rectangles in frame pixels (none while nothing is shown)
    // and the selected text as UTF-8.
    std::vector<frame_rect> rects() const;
    std::string text() const;

  private:
    shown_text view() const;

    std::vector<uint16_t> cells_;
    int32_t columns_ = 0, rows_ = 0, cell_width_ = 0, cell_height_ = 0;
    int32_t frame_width_ = 0, frame_height_ = 0;
    text_selection_record record_;
};
