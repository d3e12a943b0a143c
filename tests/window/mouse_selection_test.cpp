/*
 * Checks that a mouse position in the window finds the text cell under it, whether the frame is
 * shown at its own size, enlarged or between bars. Each case goes through compute_present_rect
 * first, so the look-up depends on the same placement that the picture is drawn with.
 */
#include "window/mouse_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

text_position at(int row, int column) { // 1-based, as the screen counts
    return {row - 1, column - 1};
}

TEST(mouse_selection, window_points_find_their_cells_at_every_placement) {
    std::vector<uint16_t> cells(80 * 25, 0x0720);
    const shown_text text{cells.data(), 80, 25, 8, 16};
    struct row {
        const char* name;
        present_inputs placement;
        int x, y;
        text_position cell;
    };
    // At scale 2, the point 31, 63 is frame pixel 15, 31, the last of cell 2, 2; one pixel further
    // is cell 3, 3. Points off the frame go to the nearest cell: x = 900 gives column 80 and y =
    // -40 row 1.
    const row rows[] = {
        {"one_to_one", {640, 400, 640, 400, 0, 0, 0}, 12, 20, at(2, 2)},
        {"last_pixel_of_a_cell", {640, 400, 640, 400, 0, 0, 0}, 15, 31, at(2, 2)},
        {"scale_2", {640, 400, 1280, 800, 0, 0, 0, 2}, 31, 63, at(2, 2)},
        {"scale_2_next_cell", {640, 400, 1280, 800, 0, 0, 0, 2}, 32, 64, at(3, 3)},
        {"letterboxed_full_screen", {640, 400, 1920, 1080, 2, 0, 0}, 96, 0, at(1, 1)},
        {"left_of_the_letterbox", {640, 400, 1920, 1080, 2, 0, 0}, 10, 500, at(12, 1)},
        {"beyond_the_window", {640, 400, 640, 400, 0, 0, 0}, 900, -40, at(1, 80)},
    };
    for (const auto& r : rows) {
        text_position cell;
        ASSERT_TRUE(cell_at_window_point(compute_present_rect(r.placement), text, r.x, r.y, &cell))
            << r.name;
        EXPECT_EQ(cell, r.cell) << r.name << ": row " << cell.row + 1 << " column "
                                << cell.column + 1;
    }
    text_position cell;
    EXPECT_FALSE(cell_at_window_point(compute_present_rect({640, 400, 640, 400, 0, 0, 0}),
                                      shown_text{}, 1, 1, &cell))
        << "a frame without text";
}

} // namespace
