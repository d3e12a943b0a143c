#include "web/page_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An 80 x 25 screen of 8 x 16 cells in a 640 x 400 frame, shown on a canvas
// of twice that size; points are cell middles on that canvas.
struct page_fixture {
    std::vector<uint16_t> cells = std::vector<uint16_t>(80 * 25, 0x0720);
    page_selection selection;

    void write(int row, const std::string& text) { // 1-based row
        for (size_t i = 0; i < text.size(); ++i)
            cells[static_cast<size_t>(row - 1) * 80 + i] =
                static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(text[i]));
        selection.show_text({cells.data(), 80, 25, 8, 16}, 640, 400);
    }
    selection_change at(page_pointer kind, int row, int column, double ms, int button = 0) {
        return selection.pointer(kind, button, (column - 1) * 16 + 8, (row - 1) * 32 + 16, 1280,
                                 800, ms);
    }
};

TEST(page_selection, a_drag_and_a_double_click_select_and_copy_as_in_the_window) {
    page_fixture page;
    page.write(1, "Vorendil szamologepe");
    page.write(2, "irj be szamokat");
    page.write(7, " 7.5");
    // A drag backwards across a row end: reading order, trailing blanks gone.
    EXPECT_EQ(page.at(page_pointer::press, 2, 5, 1000), selection_change::none);
    EXPECT_EQ(page.at(page_pointer::move, 1, 10, 1010), selection_change::redraw);
    EXPECT_EQ(page.at(page_pointer::release, 1, 1, 1020), selection_change::copy);
    EXPECT_EQ(page.selection.text(), "Vorendil szamologepe\nirj b");
    const std::vector<frame_rect> rects = page.selection.rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x1, 0);
    EXPECT_EQ(rects[0].x2, 639);
    EXPECT_EQ(rects[1].y1, 16);
    EXPECT_EQ(rects[1].x2, 39);
    // A plain click clears it and copies nothing.
    EXPECT_EQ(page.at(page_pointer::press, 5, 5, 5000), selection_change::redraw);
    EXPECT_EQ(page.at(page_pointer::release, 5, 5, 5010), selection_change::none);
    EXPECT_TRUE(page.selection.rects().empty());
    EXPECT_EQ(page.selection.text(), "");
    // A double-click within the window's time takes the word; a late one does not.
    page.at(page_pointer::press, 7, 3, 9000);
    page.at(page_pointer::release, 7, 3, 9050);
    EXPECT_EQ(page.at(page_pointer::press, 7, 3, 9000 + double_click_ms + 0.5),
              selection_change::redraw);
    EXPECT_EQ(page.at(page_pointer::release, 7, 3, 9450), selection_change::copy);
    EXPECT_EQ(page.selection.text(), "7.5");
    page.at(page_pointer::press, 7, 2, 20000);
    page.at(page_pointer::release, 7, 2, 20010);
    page.at(page_pointer::press, 7, 2, 20001 + double_click_ms);
    EXPECT_EQ(page.at(page_pointer::release, 7, 2, 20500), selection_change::none);
}

TEST(page_selection, other_buttons_no_text_and_odd_points_select_nothing) {
    page_fixture page;
    EXPECT_EQ(page.at(page_pointer::press, 1, 1, 0), selection_change::none) << "no text yet";
    EXPECT_EQ(page.at(page_pointer::release, 1, 3, 10), selection_change::none);
    page.write(1, "abc def");
    EXPECT_EQ(page.at(page_pointer::press, 1, 1, 100, 2), selection_change::none) << "right";
    EXPECT_EQ(page.at(page_pointer::move, 1, 3, 110), selection_change::none) << "not pressed";
    EXPECT_EQ(page.selection.pointer(page_pointer::press, 0, std::nan(""), 1, 1280, 800, 200),
              selection_change::none);
    EXPECT_EQ(page.selection.pointer(page_pointer::press, 0, 1, 1, 0, 0, 300),
              selection_change::none)
        << "a canvas not shown";
    // A drag off the canvas is clamped to its edge.
    page.at(page_pointer::press, 1, 5, 1000);
    EXPECT_EQ(page.selection.pointer(page_pointer::release, 0, 5000, -50, 1280, 800, 1010),
              selection_change::copy);
    EXPECT_EQ(page.selection.text(), "def");
    // New text of no page leaves nothing to copy from.
    page.selection.show_text({}, 640, 400);
    EXPECT_EQ(page.selection.text(), "");
}

} // namespace
