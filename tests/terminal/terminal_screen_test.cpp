// The cell renderer, read back through a real terminal emulator; colours;
// the picture of a frame.
#include "terminal/terminal_screen.h"

#include "frames/frames.h"
#include "vterm_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The rows fix the order of the choice: a COLORTERM of truecolor or 24bit wins even over a count
// of 0 or 8, another value such as yes is passed over, and then the direct flag or the number of
// colours decides.
TEST(colour_depth_choice, colorterm_then_terminfo) {
    struct row {
        const char* colorterm;
        int colours;
        bool direct;
        colour_depth want;
    };
    const row rows[] = {
        {"truecolor", 8, false, colour_depth::direct},
        {"24bit", 0, false, colour_depth::direct},
        {"yes", 256, false, colour_depth::xterm256},
        {nullptr, 256, false, colour_depth::xterm256},
        {nullptr, 16777216, false, colour_depth::direct},
        {nullptr, 256, true, colour_depth::direct},
        {nullptr, 8, false, colour_depth::ansi16},
        {nullptr, 0, false, colour_depth::ansi16},
    };
    for (const auto& r : rows)
        EXPECT_EQ(choose_colour_depth(r.colorterm, r.colours, r.direct), r.want)
            << (r.colorterm ? r.colorterm : "-") << " " << r.colours;
}

TEST(colour_mapping, vga_colours_find_their_ansi_and_256_colour_places) {
    // VGA order (blue is 1) against ANSI order (red is 1).
    const uint32_t vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                              0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                              0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // VGA has blue in bit 0 and red in bit 2, ANSI the other way round, so these two bits swap and
    // the bright bit, 8, stays: VGA 1 becomes 4, VGA 6 becomes 3, VGA 9 becomes 12.
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nearest_of_16(vga[i]), ansi[i]) << i;
    // Black and white go to the corners of the 6 x 6 x 6 cube, 16 and 16 + 215, not to the first
    // 16 entries, whose colours a user's theme may change.
    EXPECT_EQ(nearest_of_256(0x000000), 16);
    EXPECT_EQ(nearest_of_256(0xFFFFFF), 231);
    EXPECT_EQ(nearest_of_256(0xAA0000), 16 + 36 * 3); // 170 is nearest 175
    // The grey ramp starts at 8 and climbs by 10, so step 8 is 88, only 3 away from 0x55 (85),
    // while the cube's 95 is 10 away.
    EXPECT_EQ(nearest_of_256(0x555555), 232 + 8);     // grey 88 beats the cube's 95
    EXPECT_EQ(nearest_of_256(0xAAAAAA), 232 + 16);    // grey 168
}

uint32_t random_colour(std::mt19937& r) {
    const uint32_t choices[] = {0x000000, 0xAAAAAA, 0x0000AA, 0xFFFF55, 0x123456, 0xFFFFFF};
    return choices[r() % 6];
}

// Compares only the picture's own cells, so the rest of a larger terminal needs its own check. The
// picture counts from 0 and the view from 1. A failed ASSERT leaves just this function, so a
// caller that must stop too wraps the call in ASSERT_NO_FATAL_FAILURE.
void expect_shows(const vt::vterm_view& v, const term_picture& p) {
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x) {
            const term_cell& c = p.at(y, x);
            ASSERT_EQ(v.code_point(y + 1, x + 1), c.ch) << "row " << y << " col " << x << "\n"
                                                        << v.dump();
            ASSERT_EQ(v.fg(y + 1, x + 1), c.fg == default_colour ? vt::default_colour : c.fg)
                << y << "," << x;
            ASSERT_EQ(v.bg(y + 1, x + 1), c.bg == default_colour ? vt::default_colour : c.bg)
                << y << "," << x;
        }
    EXPECT_EQ(v.cursor_visible(), p.cursor_visible);
    if (p.cursor_visible) {
        EXPECT_EQ(v.cursor_row(), p.cursor_row + 1);
        EXPECT_EQ(v.cursor_column(), p.cursor_col + 1);
    }
}

TEST(terminal_renderer, random_pictures_and_edits_read_back_exactly) {
    // The standard fixes what mt19937 gives for a seed, and braces evaluate left to right, so seed
    // 7 draws the same pictures in each run and a failing round can be repeated.
    std::mt19937 r(7);
    const uint32_t chars[] = {'a', 'Z', ' ', 0x2591, 0x2550, 0x263A, 0x00E9, '~'};
    vt::vterm_view v(25, 80);
    terminal_renderer renderer(colour_depth::direct);
    term_picture p;
    p.resize(80, 25);
    for (auto& c : p.cells) c = {chars[r() % 8], random_colour(r), random_colour(r)};
    std::string out;
    renderer.render(p, out);
    v.feed(out);
    expect_shows(v, p);
    // Each output builds on the picture rendered before it, so the view has to be fed every
    // round's bytes in turn; with one left out, later comparisons could fail.
    for (int round = 0; round < 200; ++round) {
        int edits = 1 + static_cast<int>(r() % 6);
        for (int k = 0; k < edits; ++k)
            p.cells[r() % p.cells.size()] = {chars[r() % 8], random_colour(r), random_colour(r)};
        p.cursor_visible = r() % 2;
        p.cursor_row = static_cast<int>(r() % 25);
        p.cursor_col = static_cast<int>(r() % 80);
        p.cursor = r() % 2 ? cursor_style::block : cursor_style::underline;
        out.clear();
        renderer.render(p, out);
        v.feed(out);
        ASSERT_NO_FATAL_FAILURE(expect_shows(v, p)) << "round " << round;
        if (p.cursor_visible) {
            EXPECT_EQ(v.cursor_shape(), p.cursor == cursor_style::block ? 1 : 2);
        }
    }
}

// The means a terminal may have, each way: every picture must read back the
// same through a terminal emulator that has them all.
const terminal_means every_means[] = {
    {false, false, false}, {true, true, true}, {false, true, true}, {true, false, false}};

std::string means_name(const terminal_means& m) {
    return std::string(m.background_erase ? "bce " : "") + (m.erase_characters ? "ech " : "") +
           (m.scroll_region ? "csr" : "");
}

// Rows top..bottom of p moved by k (up when k > 0), the rows moved in
// filled with a new line of text on blanks of one colour.
void scroll_rows(term_picture& p, int top, int bottom, int k, uint32_t fg, uint32_t bg,
                 std::mt19937& r) {
    const size_t width = static_cast<size_t>(p.columns);
    // The copy order makes sure a row is read before it is overwritten: moving up by 1, row top
    // takes top + 1, and only then does top + 1 take top + 2. Moving down has to start at the
    // bottom for the same reason.
    if (k > 0) {
        for (int y = top; y + k <= bottom; ++y) std::copy_n(&p.at(y + k, 0), width, &p.at(y, 0));
    } else {
        for (int y = bottom; y + k >= top; --y) std::copy_n(&p.at(y + k, 0), width, &p.at(y, 0));
    }
    // These are the rows left free by the move: with top 2, bottom 22 and k 3 they are 20 to 22,
    // with k -3 they are 2 to 4.
    const int first = k > 0 ? bottom - k + 1 : top, last = k > 0 ? bottom : top - k - 1;
    for (int y = first; y <= last; ++y) {
        std::fill_n(&p.at(y, 0), width, term_cell{' ', fg, bg});
        // At most 29 letters, so in an 80-column row at least 51 blanks of one colour follow, a
        // run that can be erased instead of written.
        const int length = static_cast<int>(r() % 30);
        for (int x = 0; x < length; ++x)
            p.at(y, x) = {static_cast<uint32_t>('a' + r() % 26), fg, bg};
    }
}

TEST(terminal_renderer, scrolled_rows_erased_runs_and_edits_read_back_exactly_with_any_means) {
    for (const terminal_means& means : every_means) {
        SCOPED_TRACE(means_name(means));
        // At 80 columns the picture's right edge is the terminal's own. At 100 there are 20
        // undrawn columns, and a coloured erase to the end of the line would spill into them.
        for (int terminal_columns : {80, 100}) {
            std::mt19937 r(11);
            vt::vterm_view v(30, terminal_columns);
            terminal_renderer renderer(colour_depth::direct, means);
            term_picture p;
            p.resize(80, 25, terminal_columns, 30);
            for (auto& c : p.cells) c = {' ', 0xAAAAAA, 0x000000};
            std::string out;
            renderer.render(p, out);
            v.feed(out);
            ASSERT_NO_FATAL_FAILURE(expect_shows(v, p));
            for (int round = 0; round < 150; ++round) {
                switch (r() % 4) {
                case 0: {
                    // Top is 0 to 4 and bottom 20 to 24, so the scrolled part is at least 17 rows
                    // high. About one time in three k turns negative, a scroll down.
                    const int top = static_cast<int>(r() % 5),
                              bottom = 20 + static_cast<int>(r() % 5);
                    int k = 1 + static_cast<int>(r() % 3);
                    if (r() % 3 == 0) k = -k;
                    scroll_rows(p, top, bottom, k, 0xAAAAAA, r() % 4 ? 0x000000 : 0x0000AA, r);
                    break;
                }
                case 1: {
                    // A row cleared to the end in one colour.
                    const int y = static_cast<int>(r() % 25), from = static_cast<int>(r() % 80);
                    const uint32_t bg = r() % 2 ? 0x000000 : 0x0000AA;
                    for (int x = from; x < 80; ++x) p.at(y, x) = {' ', 0xAAAAAA, bg};
                    break;
                }
                default:
                    for (int k = 0; k < 4; ++k)
                        p.at(static_cast<int>(r() % 25), static_cast<int>(r() % 80)) = {
                            static_cast<uint32_t>("0123456789 .?"[r() % 13]), random_colour(r),
                            r() % 3 ? 0x000000 : random_colour(r)};
                }
                p.cursor_visible = r() % 3 != 0;
                p.cursor_row = static_cast<int>(r() % 25);
                p.cursor_col = static_cast<int>(r() % 80);
                out.clear();
                renderer.render(p, out);
                v.feed(out);
                ASSERT_NO_FATAL_FAILURE(expect_shows(v, p))
                    << "round " << round << ", " << terminal_columns << " columns";
                // Outside the drawn cells the terminal keeps its own colours.
                for (int y = 1; y <= 30; ++y)
                    for (int x = 81; x <= terminal_columns; ++x)
                        ASSERT_EQ(v.bg(y, x), vt::default_colour) << y << "," << x;
                for (int y = 26; y <= 30; ++y) ASSERT_EQ(v.bg(y, 1), vt::default_colour) << y;
            }
        }
    }
}

// The dialogue's screen as frames show it: grey on black.
term_picture dialogue_picture(const std::vector<std::string>& lines) {
    // Gives a colour to blanks too, so no cell is left at the terminal's default. The lines start
    // at row 0 and have to fit 25 rows; the cursor is left to the caller.
    term_picture p;
    p.resize(80, 25);
    for (auto& c : p.cells) c = {' ', 0xAAAAAA, 0x000000};
    for (size_t y = 0; y < lines.size(); ++y)
        p.put_text(static_cast<int>(y), 0, lines[y], 0xAAAAAA, 0x000000);
    return p;
}

TEST(terminal_renderer, a_digit_a_backspace_a_scrolled_line_and_a_screen_cost_few_bytes) {
    const terminal_means xterm{true, true, true};
    vt::vterm_view v(25, 80);
    terminal_renderer renderer(colour_depth::direct, xterm);
    term_picture p = dialogue_picture({"Vorendil szamologepe", "irj be egy szamot!", "?"});
    p.cursor_visible = true;
    p.cursor_row = 2;
    p.cursor_col = 2;
    std::string out;
    renderer.render(p, out);
    v.feed(out);
    ASSERT_NO_FATAL_FAILURE(expect_shows(v, p));
    std::printf("a screen of three short lines: %zu bytes: %s\n", out.size(), out.c_str() + 1);
    // The screen has 2000 cells, so 120 bytes are enough only if blanks are cleared in runs and
    // not written one by one.
    EXPECT_LE(out.size(), 120u) << out;

    // Each step is measured against the picture of the step before, so their order is part of the
    // test. The screen is compared before the size, because few bytes count for nothing if the
    // picture is wrong.
    auto step = [&](const char* what, size_t limit) {
        out.clear();
        renderer.render(p, out);
        v.feed(out);
        ASSERT_NO_FATAL_FAILURE(expect_shows(v, p)) << what;
        std::printf("%s: %zu bytes\n", what, out.size());
        EXPECT_LE(out.size(), limit) << what << ": " << out;
    };
    p.at(2, 2).ch = '3';
    p.cursor_col = 3;
    // The cursor already stands at column 2 and printing the digit carries it to column 3, so a
    // single byte can do it.
    step("a typed digit", 3);
    p.at(2, 2).ch = ' ';
    p.cursor_col = 2;
    // From column 3, a backspace, a blank and another backspace make exactly 3 bytes, which leaves
    // no room for a cursor sequence.
    step("a backspace", 3);
    // The print region (rows 1 to 24) full, then scrolled by one line.
    std::vector<std::string> lines;
    for (int y = 0; y < 24; ++y)
        lines.push_back(y % 2 ? "? " + std::to_string(y * 7) : "irj be egy szamot!");
    term_picture full = dialogue_picture(lines);
    full.cursor_visible = true;
    full.cursor_row = 23;
    full.cursor_col = 2;
    p = full;
    step("the print region filled", 2200);
    std::mt19937 r(3);
    for (int line = 0; line < 5; ++line) {
        // Row 24 lies outside the scrolled rows and must stay. The text put over the new row
        // covers its first 17 cells, so some of the up to 29 random letters can remain behind it.
        scroll_rows(p, 0, 23, 1, 0xAAAAAA, 0x000000, r);
        p.put_text(23, 0, "a 2 szam osszege:", 0xAAAAAA, 0x000000);
        step("a scrolled line", 100);
    }
}

TEST(terminal_renderer, an_unchanged_picture_costs_nothing_and_one_cell_a_few_bytes) {
    terminal_renderer renderer(colour_depth::xterm256);
    term_picture p;
    p.resize(80, 25);
    for (auto& c : p.cells) c = {' ', 0xAAAAAA, 0x000000};
    std::string out;
    renderer.render(p, out);
    out.clear();
    renderer.render(p, out);
    EXPECT_EQ(out, "");
    p.at(2, 2).ch = '3';
    renderer.render(p, out);
    // Cell 2, 2 is row 3, column 3 to the terminal, which counts from 1. No colour code comes
    // along, as the colours set in the first render still hold.
    EXPECT_EQ(out, "\x1b[3;3H3") << "a typed character: a move and the character";
}

TEST(terminal_renderer, sixteen_colours_use_the_basic_sgr_codes) {
    terminal_renderer renderer(colour_depth::ansi16);
    term_picture p;
    p.resize(80, 25);
    p.at(0, 0) = {'x', 0xFFFF55, 0x0000AA};
    std::string out;
    renderer.render(p, out);
    // Bright yellow is ANSI 11, hence 90 + 3, and blue is ANSI 4, hence 40 + 4.
    EXPECT_NE(out.find("\x1b[93;44mx"), std::string::npos) << out.substr(0, 80);
}

// A text frame as frame production hands it over.
struct frame_fixture {
    std::vector<uint16_t> cells = std::vector<uint16_t>(80 * 25, 0x0720);
    text_frame_cells f;
    frame_fixture() {
        f.valid = true;
        f.columns = 80;
        f.rows = 25;
        // Points into this object's own vector, so a copy of the fixture would still refer to the
        // first one's cells; use it where it was made.
        f.cells = cells.data();
        const uint32_t vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                  0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                  0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
        // The palette has a full top byte, which the picture's colours drop: 0xFFAAAAAA is
        // expected back as 0xAAAAAA.
        for (int i = 0; i < 16; ++i) f.palette[i] = 0xFF000000u | vga[i];
    }
};

TEST(picture_of_frame, cells_blink_and_cursor) {
    frame_fixture ff;
    ff.cells[0] = 0x0756; // 'V', grey on black
    // The high byte is the attribute. In 0x8F the top bit means blink and not a bright background,
    // so black is expected behind the smiley; 0x1E below is background 1, blue, and foreground 14,
    // yellow.
    ff.cells[1] = 0x8F01; // a blinking white smiley
    ff.cells[2] = 0x1EB0; // light shade, yellow on blue
    ff.f.cursor_col = 3, ff.f.cursor_row = 2, ff.f.cursor_drawn = true;
    ff.f.cursor_first_line = 14, ff.f.cursor_line_count = 1;
    term_picture p;
    picture_of_frame(ff.f, 100, 30, &p);
    EXPECT_EQ(p.columns, 80) << "only the screen's cells are kept";
    EXPECT_EQ(p.terminal_columns, 100);
    EXPECT_EQ(p.at(0, 0), (term_cell{'V', 0xAAAAAA, 0x000000}));
    EXPECT_EQ(p.at(0, 1), (term_cell{0x263A, 0xFFFFFF, 0x000000}));
    EXPECT_EQ(p.at(0, 2), (term_cell{0x2591, 0xFFFF55, 0x0000AA}));
    EXPECT_TRUE(p.cursor_visible);
    EXPECT_EQ(p.cursor, cursor_style::underline);
    EXPECT_EQ(p.cursor_col, 3);
    // In this phase the smiley keeps its code but takes the background as its foreground, so
    // colour alone hides it.
    ff.f.blink_phase = 1;
    ff.f.cursor_drawn = false;
    ff.f.cursor_line_count = 16;
    picture_of_frame(ff.f, 80, 25, &p);
    EXPECT_EQ(p.at(0, 1), (term_cell{0x263A, 0x000000, 0x000000})) << "hidden in its phase";
    EXPECT_FALSE(p.cursor_visible);
    EXPECT_EQ(p.cursor, cursor_style::block);
}

TEST(picture_of_frame, a_huge_terminal_gets_a_message_and_keeps_only_what_is_drawn) {
    frame_fixture ff;
    // 4097 either way is just over the limit, and 4096 x 4096 below is just within it. 65535 x
    // 65535 would be over four billion cells, so the picture's storage must depend on what is
    // drawn, not on the terminal's size.
    for (auto [columns, rows] : {std::pair{65535, 65535}, std::pair{10000, 10000},
                                 std::pair{4097, 25}, std::pair{80, 4097}}) {
        term_picture p;
        picture_of_frame(ff.f, columns, rows, &p);
        EXPECT_LE(p.cells.size(), 80u * 25u);
        EXPECT_EQ(p.terminal_columns, columns);
        std::string all;
        for (auto& c : p.cells) all += static_cast<char>(c.ch);
        EXPECT_NE(all.find("too large"), std::string::npos) << all;
        EXPECT_NE(all.find(std::to_string(columns)), std::string::npos) << all;
        EXPECT_FALSE(p.cursor_visible);
    }
    term_picture p;
    picture_of_frame(ff.f, 4096, 4096, &p);
    EXPECT_EQ(p.columns, 80);
    EXPECT_EQ(p.rows, 25);
    EXPECT_EQ(p.at(0, 0).bg, 0x000000u) << "the screen, not the message";
}

TEST(picture_of_frame, a_small_terminal_gets_the_message_instead) {
    frame_fixture ff;
    // One column short, one row short, and far too small: even 20 x 5 has to hold the terminal's
    // width and the start of the needed size.
    for (auto [columns, rows] : {std::pair{79, 25}, std::pair{80, 24}, std::pair{20, 5}}) {
        term_picture p;
        picture_of_frame(ff.f, columns, rows, &p);
        std::string all;
        for (auto& c : p.cells) all += static_cast<char>(c.ch);
        EXPECT_NE(all.find(std::to_string(columns)), std::string::npos) << all;
        EXPECT_NE(all.find("80 x"), std::string::npos) << all;
        EXPECT_FALSE(p.cursor_visible);
    }
}

} // namespace
