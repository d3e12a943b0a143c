// Message boxes drawn in text and answered with keys.
#include "terminal/terminal_box.h"

#include <gtest/gtest.h>

namespace {

// The action keeps its default, which the key cases rely on to count as a press.
term_event press(int32_t key, int mods = 0) {
    term_event e;
    e.key = key;
    e.mods = mods;
    return e;
}

// One character per cell, with # for anything outside ASCII, so an index in the result is also a
// column.
std::string row_text(const term_picture& p, int row) {
    std::string s;
    for (int x = 0; x < p.columns; ++x) {
        uint32_t c = p.at(row, x).ch;
        s += c < 0x80 ? static_cast<char>(c) : '#';
    }
    return s;
}

TEST(terminal_box, drawn_centred_over_the_screen_with_title_text_and_buttons) {
    term_picture p;
    p.resize(100, 40);
    terminal_box box{"Unhandled Error #5", "Line:3\nIllegal function call\nContinue?",
                     box_buttons::yes_no, 0};
    draw_terminal_box(box, &p);
    std::string all;
    // Stays -1 if the title is not found; with several matches the last row would win.
    int title_row = -1;
    for (int r = 0; r < p.rows; ++r) {
        // The newline keeps a search from matching across the end of one row and the start of the
        // next.
        all += row_text(p, r) + "\n";
        if (row_text(p, r).find("Unhandled Error #5") != std::string::npos) title_row = r;
    }
    ASSERT_GE(title_row, 0) << all;
    EXPECT_LT(title_row, 25) << "over the screen, not the whole terminal";
    EXPECT_NE(all.find("Line:3"), std::string::npos);
    EXPECT_NE(all.find("Illegal function call"), std::string::npos);
    EXPECT_NE(all.find("[ Yes ]  [ No ]"), std::string::npos) << all;
    EXPECT_FALSE(p.cursor_visible);
}

// Return answers with the selected button, at first Yes or OK, and Tab or the arrows move the
// selection. Y and N answer directly. Escape answers only in the box with a single OK.
TEST(terminal_box, keys_and_answers) {
    struct row {
        const char* name;
        box_buttons buttons;
        std::vector<term_event> keys;
        box_answer answer;
    };
    const row rows[] = {
        {"Return takes Yes", box_buttons::yes_no, {press(term_keys::enter)}, box_answer::yes},
        {"Escape does nothing in Yes/No",
         box_buttons::yes_no,
         {press(term_keys::escape)},
         box_answer::none},
        {"Tab then Return takes No",
         box_buttons::yes_no,
         {press(term_keys::tab), press(term_keys::enter)},
         box_answer::no},
        {"Right, Left, Return takes Yes",
         box_buttons::yes_no,
         {press(term_keys::right), press(term_keys::left), press(term_keys::enter)},
         box_answer::yes},
        {"N answers No", box_buttons::yes_no, {press('n')}, box_answer::no},
        {"Y answers Yes", box_buttons::yes_no, {press('Y', term_mods::shift)}, box_answer::yes},
        {"Return takes OK", box_buttons::ok, {press(term_keys::enter)}, box_answer::ok},
        {"Escape takes OK", box_buttons::ok, {press(term_keys::escape)}, box_answer::ok},
        {"other keys do nothing",
         box_buttons::ok,
         {press('x'), press(term_keys::up)},
         box_answer::none},
    };
    for (const auto& r : rows) {
        // Each row gets a fresh box, since terminal_box_key moves the selection inside the box it
        // is given.
        terminal_box box{"t", "x", r.buttons, 0};
        box_answer a = box_answer::none;
        // Once a key has produced an answer, the remaining keys are not sent, so a later one
        // cannot replace it.
        for (const auto& k : r.keys)
            if (a == box_answer::none) a = terminal_box_key(box, k);
        EXPECT_EQ(a, r.answer) << r.name;
    }
    terminal_box box{"t", "x", box_buttons::yes_no, 0};
    term_event release = press(term_keys::enter);
    // As a press this key would answer Yes, so the expected none can come only from the release.
    release.action = term_action::release;
    EXPECT_EQ(terminal_box_key(box, release), box_answer::none) << "a release answers nothing";
}

} // namespace
