/*
 * Draws a message box into a picture of character cells and turns key events into its answer. The
 * size is worked out first, from the wrapped text, the title and the buttons; then the box is
 * painted from back to front, so the order of the calls matters. Both functions work on the same
 * terminal_box: a key may change box.selected, which shows only when the box is drawn again.
 * Nothing else is kept between calls.
 */
#include "terminal/terminal_box.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t box_fg = 0x000000, box_bg = 0xAAAAAA;
constexpr uint32_t title_fg = 0xFFFFFF, title_bg = 0x0000AA;
constexpr uint32_t chosen_fg = 0xFFFFFF, chosen_bg = 0x0000AA;

std::vector<std::string> lines_of(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            continue;
        }
        // Breaks only when another character follows, so text that just fills the width gets no
        // empty line after it: at width 3, "abcd" gives "abc" and "d".
        if (line.size() == width) lines.push_back(line), line.clear();
        line += c;
    }
    lines.push_back(line);
    return lines;
}

void put_box_chars(term_picture* p, int row, int col, uint32_t ch, int count, uint32_t fg,
                   uint32_t bg) {
    for (int i = 0; i < count; ++i) {
        int c = col + i;
        // Cells outside the picture are skipped one by one, so a box larger than the picture is
        // simply cut.
        if (row < 0 || row >= p->rows || c < 0 || c >= p->columns) continue;
        p->at(row, c) = {ch, fg, bg};
    }
}

} // namespace

void draw_terminal_box(const terminal_box& box, term_picture* p) {
    const int area_columns = std::min(p->columns, screen_columns);
    const int area_rows = std::min(p->rows, screen_rows);
    // The 4 columns are the frame and one blank on each side.
    const int max_inner = std::max(1, area_columns - 4);
    std::vector<std::string> lines = lines_of(box.text, static_cast<size_t>(max_inner));
    const std::vector<std::string> labels = box.buttons == box_buttons::yes_no
                                                ? std::vector<std::string>{"[ Yes ]", "[ No ]"}
                                                : std::vector<std::string>{"[ OK ]"};
    int buttons_width = 0;
    for (const auto& l : labels) buttons_width += static_cast<int>(l.size()) + 2;
    // Takes back the gap after the last button: 7 + 2 + 6 + 2 - 2 = 15 for Yes and No.
    buttons_width -= 2;
    int inner = std::max<int>(buttons_width, static_cast<int>(box.title.size()) + 2);
    for (const auto& l : lines) inner = std::max<int>(inner, static_cast<int>(l.size()));
    inner = std::min(inner, max_inner);
    const int width = inner + 4;
    // Two frame rows, the button row and three blank rows: below the top frame, above the buttons
    // and below them.
    const int height = static_cast<int>(lines.size()) + 6;
    // A box too large for the area starts at 0, so that its title and first lines stay in view.
    const int left = std::max(0, (area_columns - width) / 2);
    const int top = std::max(0, (area_rows - height) / 2);

    for (int r = 0; r < height; ++r) put_box_chars(p, top + r, left, ' ', width, box_fg, box_bg);
    // A double-line frame.
    put_box_chars(p, top, left, 0x2554, 1, box_fg, box_bg);
    put_box_chars(p, top, left + 1, 0x2550, width - 2, box_fg, box_bg);
    put_box_chars(p, top, left + width - 1, 0x2557, 1, box_fg, box_bg);
    put_box_chars(p, top + height - 1, left, 0x255A, 1, box_fg, box_bg);
    put_box_chars(p, top + height - 1, left + 1, 0x2550, width - 2, box_fg, box_bg);
    put_box_chars(p, top + height - 1, left + width - 1, 0x255D, 1, box_fg, box_bg);
    for (int r = 1; r < height - 1; ++r) {
        put_box_chars(p, top + r, left, 0x2551, 1, box_fg, box_bg);
        put_box_chars(p, top + r, left + width - 1, 0x2551, 1, box_fg, box_bg);
    }
    // Cut to inner, the title and its two blanks fill at most width - 2 columns and leave the
    // corners alone.
    std::string title = " " + box.title.substr(0, static_cast<size_t>(inner)) + " ";
    p->put_text(top, left + (width - static_cast<int>(title.size())) / 2, title, title_fg,
                title_bg);
    for (size_t i = 0; i < lines.size(); ++i)
        p->put_text(top + 2 + static_cast<int>(i), left + 2, lines[i], box_fg, box_bg);
    int col = left + (width - buttons_width) / 2;
    const int button_row = top + height - 3;
    for (size_t i = 0; i < labels.size(); ++i) {
        const bool chosen = static_cast<int>(i) == box.selected;
        p->put_text(button_row, col, labels[i], chosen ? chosen_fg : box_fg,
                    chosen ? chosen_bg : box_bg);
        col += static_cast<int>(labels[i].size()) + 2;
    }
    p->cursor_visible = false;
}

box_answer terminal_box_key(terminal_box& box, const term_event& e) {
    if (e.kind != term_event::type::key || e.action == term_action::release)
        return box_answer::none;
    const bool yes_no = box.buttons == box_buttons::yes_no;
    auto chosen = [&] {
        // An OK box answers ok whatever selected holds.
        return !yes_no ? box_answer::ok : box.selected == 0 ? box_answer::yes : box_answer::no;
    };
    switch (e.key) {
    case term_keys::enter:
    case term_keys::kp_enter: return chosen();
    case term_keys::escape:
        // The Yes/No box has no answer for Escape: the user must choose.
        return yes_no ? box_answer::none : box_answer::ok;
    case term_keys::tab:
    case term_keys::left:
    case term_keys::right:
        // With two buttons every move is a flip between 0 and 1.
        if (yes_no) box.selected = 1 - box.selected;
        return box_answer::none;
    case ' ': return chosen();
    case 'y':
    case 'Y': return yes_no ? box_answer::yes : box_answer::none;
    case 'n':
    case 'N': return yes_no ? box_answer::no : box_answer::none;
    default: return box_answer::none;
    }
}
