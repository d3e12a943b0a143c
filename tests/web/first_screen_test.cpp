/*
 * Builds small text screens and checks whether each counts as the whole expected first screen, a
 * part of it still being drawn, or something else, with the size and validity of the frame varied
 * as well.
 */
#include "web/first_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint16_t blank = 0x0720;

// A small text screen of 10 x 3 cells.
std::vector<uint16_t> screen_of(const std::vector<std::string>& rows, uint16_t attribute = 0x07) {
    // Cells not written stay blank. The attribute goes into the high byte, so T in 0x07 is 0x0754;
    // a row over 10 characters would run on into the next.
    std::vector<uint16_t> cells(30, blank);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            cells[r * 10 + c] =
                static_cast<uint16_t>(attribute << 8 | static_cast<uint8_t>(rows[r][c]));
    return cells;
}

first_screen_match match(const std::vector<uint16_t>& expected, std::vector<uint16_t> shown,
                         int32_t columns = 10, int32_t rows = 3, bool valid = true) {
    text_frame_cells frame;
    frame.valid = valid;
    frame.columns = columns;
    frame.rows = rows;
    frame.cells = shown.data();
    return match_first_screen({expected.data(), 10, 3, blank}, frame);
}

TEST(first_screen, the_program_screen_is_kept_back_only_while_it_shows_part_of_the_first) {
    // The blank after the question mark equals an empty cell, so it takes a further character,
    // such as the 4 below, to make this another screen.
    const std::vector<uint16_t> first = screen_of({"Title", "Question", "? "});
    struct {
        const char* what;
        std::vector<uint16_t> shown;
        first_screen_match expected;
    } cases[] = {
        {"cleared", screen_of({}), first_screen_match::partial},
        {"the title alone", screen_of({"Title"}), first_screen_match::partial},
        {"half the question", screen_of({"Title", "Ques"}), first_screen_match::partial},
        {"the whole first screen", first, first_screen_match::whole},
        {"a key typed after the prompt", screen_of({"Title", "Question", "? 4"}),
         first_screen_match::other},
        {"another text", screen_of({"Other"}), first_screen_match::other},
        {"the same text in another colour", screen_of({"Title"}, 0x1F), first_screen_match::other},
    };
    for (const auto& c : cases) EXPECT_EQ(match(first, c.shown), c.expected) << c.what;
}

TEST(first_screen, another_size_or_no_text_is_never_kept_back) {
    const std::vector<uint16_t> first = screen_of({"Title"});
    // All blank, but 20 x 2: the size alone rules it out.
    std::vector<uint16_t> wide(40, blank);
    EXPECT_EQ(match(first, wide, 20, 2), first_screen_match::other);
    // These are the cells of the cleared screen, which counts as partial when the frame is valid.
    EXPECT_EQ(match(first, screen_of({}), 10, 3, false), first_screen_match::other);
}

} // namespace
