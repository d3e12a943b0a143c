/*
 * Turns a text-mode frame, or a message when the terminal's size does not suit, into a picture of
 * coloured character cells, then writes the escape sequences that bring a terminal from what it
 * shows to that picture. The renderer keeps a copy of the shown cells together with the cursor
 * position, colours and cursor shape it last sent, and each step updates that record as it appends
 * bytes. The bytes must therefore reach the terminal complete and in order, or later differences
 * are worked out from a wrong base. A render clears or scrolls first, then writes rows, then
 * places the cursor.
 */
#include "terminal/terminal_screen.h"

#include "screen/codepage_437_text.h"

#include "frames/frames.h"
#include "screen/codepage_437.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The basic 16 colours in ANSI order, as the VGA shows them.
constexpr uint32_t ansi_as_vga[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};
// The steps are uneven (95 first, then 40 each), so an index is found by search and not by
// division.
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

// shift is 16 for red, 8 for green and 0 for blue; bits above the 24 colour bits are ignored.
int channel(uint32_t rgb, int shift) {
    return static_cast<int>((rgb >> shift) & 0xFF);
}
// Squared distance in RGB. It is at most 3 * 255 * 255 = 195075, so it fits an int, and no root is
// needed because results are just compared.
int distance(uint32_t a, uint32_t b) {
    int dr = channel(a, 16) - channel(b, 16), dg = channel(a, 8) - channel(b, 8),
        db = channel(a, 0) - channel(b, 0);
    return dr * dr + dg * dg + db * db;
}
// Returns an index into cube_levels, not a level. A tie keeps the lower one: 115 is 20 away from
// both 95 and 135 and gives index 1.
int nearest_level(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(cube_levels[i] - v) < std::abs(cube_levels[best] - v)) best = i;
    return best;
}

// Characters that some terminals draw two cells wide (symbols that have an
// emoji form): after one, where the terminal's cursor stands is not known.
bool may_be_wide(uint32_t cp) {
    // Listing a character that is in fact narrow costs a few bytes for an absolute move; leaving
    // out a wide one would misplace what follows it. Box-drawing characters such as 0x2502 lie
    // outside the ranges, so runs of them need no cursor moves.
    return (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x2300 && cp <= 0x23FF) ||
           (cp >= 0x25A0 && cp <= 0x27BF);
}

// n must not be negative. The digits come out lowest first and are then copied in reverse; the do
// loop makes 0 give one digit.
void append_number(std::string& out, int n) {
    char digits[12];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    while (k) out += digits[--k];
}

// Greedy word wrap to width (words longer than a line are cut).
std::vector<std::string> wrap(const std::string& text, int width) {
    // width must be at least 1: with 0 the cutting loop below would never shorten the word.
    // Example with width 5: "ab cdefghi" gives "ab", "cdefg", "hi".
    std::vector<std::string> lines;
    std::string line, word;
    auto flush_word = [&] {
        while (static_cast<int>(word.size()) > width) {
            if (!line.empty()) lines.push_back(line), line.clear();
            lines.push_back(word.substr(0, static_cast<size_t>(width)));
            word.erase(0, static_cast<size_t>(width));
        }
        // An empty word comes from repeated spaces or a space beside a newline, so runs of spaces
        // shrink to one and none starts a line.
        if (word.empty()) return;
        if (line.empty())
            line = word;
        else if (static_cast<int>(line.size() + 1 + word.size()) <= width)
            line += ' ' + word;
        else
            lines.push_back(line), line = word;
        word.clear();
    };
    for (char c : text) {
        if (c == ' ') {
            flush_word();
        } else if (c == '\n') {
            flush_word();
            // Pushed even when empty, so that a blank line in the text is kept.
            lines.push_back(line);
            line.clear();
        } else {
            word += c;
        }
    }
    flush_word();
    if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

colour_depth choose_colour_depth(const char* colorterm, int terminfo_colours,
                                 bool terminfo_direct) {
    // colorterm may be null. When it names direct colour it overrules the terminfo count, whatever
    // that is.
    if (colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return colour_depth::direct;
    if (terminfo_direct || terminfo_colours >= (1 << 24)) return colour_depth::direct;
    // Counts between 16 and 256, such as 88, fall through to the 16 basic colours.
    if (terminfo_colours >= 256) return colour_depth::xterm256;
    return colour_depth::ansi16;
}

// The nearest cube colour is found channel by channel, which is exact because the squared distance
// is a sum over channels. The grey ramp is then tried against it. Example: 0x808080 gives cube
// entry 102 (135 in each channel, distance 147), but grey 12 is 8 + 120 = 128, distance 0, so the
// result is 244.
int nearest_of_256(uint32_t rgb) {
    int r = nearest_level(channel(rgb, 16)), g = nearest_level(channel(rgb, 8)),
        b = nearest_level(channel(rgb, 0));
    uint32_t cube =
        static_cast<uint32_t>(cube_levels[r] << 16 | cube_levels[g] << 8 | cube_levels[b]);
    int best = 16 + 36 * r + 6 * g + b, best_distance = distance(rgb, cube);
    for (int i = 0; i < 24; ++i) {
        uint32_t v = static_cast<uint32_t>(8 + 10 * i);
        int d = distance(rgb, v << 16 | v << 8 | v);
        // Strictly less, so a grey that is merely as near leaves the cube colour in place.
        if (d < best_distance) best = 232 + i, best_distance = d;
    }
    return best;
}

// The result is an index in ANSI order, which set_colours turns into an SGR number; on a tie the
// lower index wins.
int nearest_of_16(uint32_t rgb) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(rgb, ansi_as_vga[i]) < distance(rgb, ansi_as_vga[best])) best = i;
    return best;
}

// Discards the old cells: all become spaces in the terminal's own colours. The cursor fields are
// left as they were.
void term_picture::resize(int c, int r, int tc, int tr) {
    columns = c;
    rows = r;
    terminal_columns = tc;
    terminal_rows = tr;
    cells.assign(static_cast<size_t>(c * r), term_cell{' ', default_colour, default_colour});
}

// Text outside the picture is clipped, not wrapped: columns left of 0 are skipped, and the first
// column past the right edge ends the loop. Each byte fills one cell, so the text must be ASCII.
void term_picture::put_text(int row, int col, const std::string& text, uint32_t fg, uint32_t bg) {
    if (row < 0 || row >= rows) return;
    for (size_t i = 0; i < text.size(); ++i) {
        int c = col + static_cast<int>(i);
        if (c < 0) continue;
        if (c >= columns) break;
        at(row, c) = {static_cast<uint8_t>(text[i]), fg, bg};
    }
}

// Both limits are inclusive.
bool terminal_size_usable(int columns, int rows) {
    return columns >= screen_columns && rows >= screen_rows &&
           columns <= largest_terminal_columns && rows <= largest_terminal_rows;
}

void picture_wrong_size(int columns, int rows, term_picture* out) {
    // The message area never exceeds the terminal, nor the normal screen size when the terminal is
    // larger.
    const int area_columns = std::min(columns, screen_columns);
    const int area_rows = std::min(rows, screen_rows);
    out->resize(area_columns, area_rows, columns, rows);
    out->cursor_visible = false;
    const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
    // A terminal too small in one direction and too large in the other is told that it is too
    // small.
    const bool small = columns < screen_columns || rows < screen_rows;
    const std::string text =
        small ? "This terminal has " + size +
                    " characters; the calculator's screen needs 80 x 25. Make the terminal "
                    "larger to go on."
              : "This terminal has " + size + " characters, too large: the calculator draws in " +
                    std::to_string(largest_terminal_columns) + " x " +
                    std::to_string(largest_terminal_rows) +
                    " at most. Make the terminal smaller to go on.";
    // Leaves a blank column on each side where there is room. Lines that do not fit below are
    // dropped by put_text.
    int width = area_columns > 2 ? area_columns - 2 : area_columns;
    int row = 0;
    for (const std::string& line : wrap(text, width > 0 ? width : 1))
        out->put_text(row++, area_columns > 2 ? 1 : 0, line, default_colour, default_colour);
}

void picture_of_frame(const text_frame_cells& f, int columns, int rows, term_picture* out) {
    if (!terminal_size_usable(columns, rows) || columns < f.columns || rows < f.rows) {
        picture_wrong_size(columns, rows, out);
        return;
    }
    // The picture takes the frame's size; the terminal's size is recorded apart, since wrapping,
    // erasing and scrolling depend on the real edges.
    out->resize(f.columns, f.rows, columns, rows);
    for (int y = 0; y < f.rows; ++y) {
        for (int x = 0; x < f.columns; ++x) {
            uint16_t w = f.cells[static_cast<size_t>(y * f.columns + x)];
            uint8_t c = static_cast<uint8_t>(w & 0xFF), a = static_cast<uint8_t>(w >> 8);
            // Low four bits foreground, next three background. Example: cell 0x1E41 is character
            // 0x41 in palette colour 14 on colour 1.
            int fg = a & 0x0F, bg = (a >> 4) & 7;
            // The top attribute bit means blinking, not a bright background; in phase 1 the
            // character is painted in its background colour and so vanishes.
            if ((a & 0x80) && f.blink_phase == 1) fg = bg;
            out->at(y, x) = {codepage_437_unicode[c], f.palette[fg] & 0xFFFFFF,
                             f.palette[bg] & 0xFFFFFF};
        }
    }
    // A cursor outside the frame counts as hidden, so render never moves to a position beyond the
    // picture.
    out->cursor_visible = f.cursor_drawn && f.cursor_col >= 0 && f.cursor_col < f.columns &&
                          f.cursor_row >= 0 && f.cursor_row < f.rows;
    out->cursor_col = f.cursor_col;
    out->cursor_row = f.cursor_row;
    // Half the cell height or more makes a block: with 16-line cells, 2 cursor lines give an
    // underline and 8 give a block.
    out->cursor =
        f.cursor_line_count * 2 >= f.cell_height ? cursor_style::block : cursor_style::underline;
}

namespace {

// A count of 1 is the default and is left out to save a byte. n must be positive, since terminals
// take a move by 0 as a move by 1.
void append_csi(std::string& out, int n, char final_byte) {
    out += "\x1b[";
    if (n != 1) append_number(out, n);
    out += final_byte;
}

// The bytes that take the cursor along one axis from `from` to `to` with
// the relative moves (both 0-based, known).
std::string column_move(int from, int to) {
    std::string m;
    if (to == from) return m;
    if (to == 0) return "\r";
    if (to == from - 1) return "\b";
    if (to > from) {
        append_csi(m, to - from, 'C');
        std::string from_start = "\r";
        append_csi(from_start, to, 'C');
        return from_start.size() < m.size() ? from_start : m;
    }
    // Going left, a carriage return and a move right may be shorter: from 70 to 1, "\r\x1b[C" is 4
    // bytes and "\x1b[69D" is 5.
    append_csi(m, from - to, 'D');
    std::string from_start = "\r";
    append_csi(from_start, to, 'C');
    return from_start.size() < m.size() ? from_start : m;
}

// Compares characters and colours over a's width, so b must be at least as wide. The pointers rely
// on a row's cells lying side by side.
bool same_row(const term_picture& a, int ya, const term_picture& b, int yb) {
    const term_cell* p = &a.at(ya, 0);
    const term_cell* q = &b.at(yb, 0);
    for (int x = 0; x < a.columns; ++x)
        if (!(p[x] == q[x])) return false;
    return true;
}

int cells_differing(const term_picture& a, int ya, const term_picture& b, int yb) {
    int n = 0;
    for (int x = 0; x < a.columns; ++x) n += !(a.at(ya, x) == b.at(yb, x));
    return n;
}

// Looks at the character alone; callers that care about the colours check them separately.
bool is_blank(const term_cell& c) {
    return c.ch == ' ';
}

} // namespace

// Builds the absolute move and, when the present position is known, a relative one, and sends the
// shorter. A position of -1 means unknown and forces the absolute form.
void terminal_renderer::move_to(int row, int col, std::string& out) {
    if (row == row_ && col == col_) return;
    std::string absolute = "\x1b[";
    // Terminal positions count from 1 and default to 1, so home is just "\x1b[H" and column 0
    // needs no second number.
    if (row > 0 || col > 0) append_number(absolute, row + 1);
    if (col > 0) {
        absolute += ';';
        append_number(absolute, col + 1);
    }
    absolute += 'H';
    if (row_ >= 0 && col_ >= 0) {
        std::string relative;
        if (row == row_ + 1) {
            // A line feed moves down without returning (the terminal's
            // output processing is off); from above the last row it does
            // not scroll.
            relative = "\n";
        } else if (row > row_) {
            append_csi(relative, row - row_, 'B');
        } else if (row < row_) {
            append_csi(relative, row_ - row, 'A');
        }
        relative += column_move(col_, col);
        if (relative.size() < absolute.size()) absolute = relative;
    }
    out += absolute;
    row_ = row;
    col_ = col;
}
void terminal_renderer::set_colours(uint32_t fg, uint32_t bg, std::string& out) {
    // While the terminal's colours are unknown both are sent, whatever fg_ and bg_ hold.
    bool fg_changes = !colours_known_ || fg != fg_, bg_changes = !colours_known_ || bg != bg_;
    if (!fg_changes && !bg_changes) return;
    out += "\x1b[";
    bool first = true;
    auto separator = [&] {
        if (!first) out += ';';
        first = false;
    };
    auto one = [&](uint32_t rgb, bool background) {
        separator();
        // The terminal's own colour has no RGB value to match, so it is sent as the SGR reset for
        // that one side.
        if (rgb == default_colour) {
            out += background ? "49" : "39";
            return;
        }
        switch (depth_) {
        case colour_depth::direct:
            out += background ? "48;2;" : "38;2;";
            append_number(out, channel(rgb, 16));
            out += ';';
            append_number(out, channel(rgb, 8));
            out += ';';
            append_number(out, channel(rgb, 0));
            break;
        case colour_depth::xterm256:
            out += background ? "48;5;" : "38;5;";
            append_number(out, nearest_of_256(rgb));
            break;
        case colour_depth::ansi16: {
            int n = nearest_of_16(rgb);
            // Colours 0 to 7 start at 30 or 40, the bright ones at 90 or 100: colour 9 is 91 as
            // foreground and 101 as background.
            append_number(out, (n < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + n % 8);
            break;
        }
        }
    };
    if (fg_changes) one(fg, false);
    if (bg_changes) one(bg, true);
    out += 'm';
    fg_ = fg;
    bg_ = bg;
    colours_known_ = true;
}

// Erasing (a full clear, erased characters, rows scrolled in) fills with
// the current background where the terminal has background-colour erase and
// the cells erased span its whole width; elsewhere the colours are put back
// to the terminal's own first, so that every terminal erases alike.
void terminal_renderer::erase_colours(int first_row, int last_row, const term_picture& want,
                                      std::string& out) {
    // These stay in force when erasing cannot use other colours, or when the rows want no blanks
    // at all.
    uint32_t fg = default_colour, bg = default_colour;
    if (means_.background_erase && want.columns == want.terminal_columns) {
        // The colours most blanks of those rows want.
        struct count {
            uint32_t fg, bg;
            int n;
        };
        std::vector<count> counts;
        for (int y = first_row; y <= last_row; ++y)
            for (int x = 0; x < want.columns; ++x) {
                const term_cell& c = want.at(y, x);
                if (!is_blank(c)) continue;
                auto it = std::find_if(counts.begin(), counts.end(), [&](const count& k) {
                    return k.fg == c.fg && k.bg == c.bg;
                });
                if (it == counts.end())
                    counts.push_back({c.fg, c.bg, 1});
                else
                    ++it->n;
            }
        // On a tie the pair met first wins. Blanks wanting another pair differ from the record
        // after the erase, and write_row puts them right.
        auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const count& a, const count& b) { return a.n < b.n; });
        if (best != counts.end()) fg = best->fg, bg = best->bg;
    }
    set_colours(fg, bg, out);
}

void terminal_renderer::clear_all(const term_picture& want, std::string& out) {
    // The cursor is hidden until the picture is complete.
    out += "\x1b[?25l\x1b[0m";
    cursor_on_ = false;
    // Matches the reset just sent, so set_colours below compares against the terminal's true
    // state.
    fg_ = bg_ = default_colour;
    colours_known_ = true;
    shown_.resize(want.columns, want.rows, want.terminal_columns, want.terminal_rows);
    // The clear fills the whole terminal, so a coloured background is allowed just when the
    // picture covers all its rows; otherwise the rest of the window would take that colour.
    if (want.rows == want.terminal_rows) erase_colours(0, want.rows - 1, want, out);
    // Erasing does not move the cursor, so it is sent home explicitly.
    out += "\x1b[H\x1b[2J";
    row_ = col_ = 0;
    // Recording the blanks with the colours they were erased in lets write_row skip those that are
    // already as wanted.
    for (term_cell& c : shown_.cells) c = {' ', fg_, bg_};
    valid_ = true;
}

// When rows of the picture are rows the terminal shows, moved up or down (the
// print region scrolled), the terminal scrolls them itself: a scrolling
// region and line feeds (or reverse line feeds), the rows scrolled in erased.
// Returns whether it scrolled.
bool terminal_renderer::scroll_moved_rows(const term_picture& want, std::string& out) {
    const int rows = want.rows;
    int changed = 0;
    for (int y = 0; y < rows; ++y) changed += !same_row(want, y, shown_, y);
    // With one or two changed rows, rewriting them is preferred and the search is spared.
    if (changed < 3) return false;
    // The best (by cells it puts right, less those it spoils) region and
    // distance: rows top..bottom, moved by k (> 0 up, < 0 down).
    int best_gain = 0, best_top = 0, best_bottom = 0, best_k = 0;
    // Tries each distance: row r of want is looked for at row r + k of what is shown. The inner
    // loop gathers unbroken runs of such rows.
    for (int k = -(rows - 1); k <= rows - 1; ++k) {
        if (k == 0) continue;
        for (int y = 0; y < rows;) {
            auto moved = [&](int r) {
                const int from = r + k;
                return from >= 0 && from < rows && same_row(want, r, shown_, from);
            };
            if (!moved(y)) {
                ++y;
                continue;
            }
            int a = y;
            while (y < rows && moved(y)) ++y;
            const int b = y - 1; // rows a..b come from a+k..b+k
            int gain = 0;
            // Cells already right without a scroll earn nothing, so rows that look alike do not
            // favour scrolling.
            for (int r = a; r <= b; ++r) gain += cells_differing(want, r, shown_, r);
            // Rows erased by the scroll that were right before.
            const int first_erased = k > 0 ? b + 1 : a + k;
            // Example: k = 1 with rows 0..22 coming from 1..23 scrolls region 0..23 and erases row
            // 23; k = -1 with rows 1..23 coming from 0..22 erases row 0.
            const int last_erased = k > 0 ? b + k : a - 1;
            for (int r = first_erased; r <= last_erased; ++r)
                for (int x = 0; x < want.columns; ++x)
                    gain -= want.at(r, x) == shown_.at(r, x) && !is_blank(want.at(r, x));
            if (gain > best_gain) {
                best_gain = gain;
                best_top = k > 0 ? a : a + k;
                best_bottom = k > 0 ? b + k : b;
                best_k = k;
            }
        }
    }
    // A scroll costs about 20 bytes.
    if (best_gain < 20) return false;
    const int top = best_top, bottom = best_bottom, k = best_k;
    const int first_erased = k > 0 ? bottom - k + 1 : top;
    const int last_erased = k > 0 ? bottom : top - k - 1;
    // Must come before the scroll, because the terminal fills the rows it scrolls in with the
    // colours then current.
    erase_colours(first_erased, last_erased, want, out);
    // Measured against the terminal's last row, not the picture's: a line feed scrolls at the
    // bottom margin, which without a region is the terminal's last row.
    const bool region = top != 0 || bottom != shown_.terminal_rows - 1;
    if (region) {
        out += "\x1b[";
        append_number(out, top + 1);
        out += ';';
        append_number(out, bottom + 1);
        out += 'r';
        row_ = col_ = 0; // setting the region homes the cursor
    }
    if (k > 0) {
        // A line feed scrolls only from the bottom margin, and a reverse line feed only from the
        // top one. The cursor stays on that row throughout, so row_ remains right.
        move_to(bottom, col_ >= 0 ? col_ : 0, out);
        for (int i = 0; i < k; ++i) out += '\n';
    } else {
        move_to(top, col_ >= 0 ? col_ : 0, out);
        for (int i = 0; i < -k; ++i) out += "\x1bM";
    }
    if (region) {
        // Restores the full-height region, so that later moves are not held by the margins; this
        // too homes the cursor.
        out += "\x1b[r";
        row_ = col_ = 0;
    }
    // What the terminal shows now.
    const size_t width = static_cast<size_t>(shown_.columns);
    // The copy runs in the direction of the move, so that each source row is read before it is
    // overwritten.
    if (k > 0) {
        for (int r = top; r + k <= bottom; ++r)
            std::copy_n(&shown_.at(r + k, 0), width, &shown_.at(r, 0));
    } else {
        for (int r = bottom; r + k >= top; --r)
            std::copy_n(&shown_.at(r + k, 0), width, &shown_.at(r, 0));
    }
    // fg_ and bg_ are what erase_colours chose above, thus what the terminal filled with.
    for (int r = first_erased; r <= last_erased; ++r)
        std::fill_n(&shown_.at(r, 0), width, term_cell{' ', fg_, bg_});
    return true;
}

void terminal_renderer::write_row(const term_picture& want, int y, std::string& out) {
    for (int x = 0; x < want.columns; ++x) {
        const term_cell& c = want.at(y, x);
        term_cell& s = shown_.at(y, x);
        if (c == s) continue;
        // A run of blanks in one colour pair: erased in place, where the
        // terminal erases in those colours.
        if (is_blank(c) && means_.erase_characters &&
            (means_.background_erase || (c.fg == default_colour && c.bg == default_colour))) {
            // n reaches to the last blank that differs, leaving out matching ones after it.
            // Example: blanks from column 10 of which 10, 12 and 15 differ give n = 6 and
            // differing = 3, just enough to erase.
            int n = 1, differing = 1;
            for (int k = 1; x + k < want.columns && want.at(y, x + k) == c; ++k)
                if (!(shown_.at(y, x + k) == c)) n = k + 1, ++differing;
            if (n >= 6 && differing >= 3) {
                move_to(y, x, out);
                set_colours(c.fg, c.bg, out);
                append_csi(out, n, 'X');
                std::fill_n(&s, n, c);
                // Erasing leaves the cursor at the start of the run, so col_ is not advanced; the
                // loop's own step supplies the last column.
                x += n - 1;
                continue;
            }
        }
        // A short gap of unchanged cells in the current colours costs
        // fewer bytes written again than stepped over.
        if (y == row_ && col_ >= 0 && x > col_ && x - col_ <= 3 && colours_known_) {
            bool same = true;
            for (int k = col_; k < x && same; ++k) {
                const term_cell& g = want.at(y, k);
                // Below 0x80 a character is one byte in UTF-8, so the cast to char sends it whole.
                // Cells left of x already match the record, which needs no update here.
                same = g.ch < 0x80 && g.fg == fg_ && g.bg == bg_;
            }
            if (same)
                for (; col_ < x; ++col_) out += static_cast<char>(want.at(y, col_).ch);
        }
        move_to(y, x, out);
        set_colours(c.fg, c.bg, out);
        append_utf8(out, c.ch);
        s = c;
        if (x + 1 >= want.terminal_columns || may_be_wide(c.ch))
            row_ = col_ = -1; // the terminal's wrap, or a wide glyph
        else
            ++col_;
    }
}

void terminal_renderer::render(const term_picture& want, std::string& out) {
    // A change of terminal size alone also forces a clear, since the terminal may have moved or
    // cut its contents.
    const bool full = !valid_ || shown_.columns != want.columns || shown_.rows != want.rows ||
                      shown_.terminal_columns != want.terminal_columns ||
                      shown_.terminal_rows != want.terminal_rows;
    // Gathered apart from out, because whether the cursor must be hidden first is known only once
    // the rows are written.
    std::string body;
    if (full) clear_all(want, body);
    int rows_written = 0;
    bool scrolled = false;
    if (!full && means_.scroll_region) scrolled = scroll_moved_rows(want, body);
    for (int y = 0; y < want.rows; ++y) {
        const size_t before = body.size();
        write_row(want, y, body);
        rows_written += body.size() != before;
    }
    // A cursor that stays shown where the writing ends (a typed character,
    // a character taken back) is not hidden for it; writing over several
    // rows hides it so that it does not run along.
    const bool keep_shown = cursor_on_ && want.cursor_visible && !scrolled && rows_written <= 1 &&
                            shape_set_ && shape_ == want.cursor;
    // After a full clear cursor_on_ is already false, as clear_all put the hiding sequence into
    // body itself.
    if (cursor_on_ && !body.empty() && !keep_shown) {
        out += "\x1b[?25l";
        cursor_on_ = false;
    }
    out += body;
    if (want.cursor_visible) {
        if (!shape_set_ || shape_ != want.cursor) {
            out += "\x1b[";
            append_number(out, static_cast<int>(want.cursor));
            out += " q";
            shape_ = want.cursor;
            shape_set_ = true;
        }
        // Comes after body is appended, since row_ and col_ describe the position at the end of
        // those bytes. With nothing changed, the whole render adds no bytes.
        move_to(want.cursor_row, want.cursor_col, out);
        if (!cursor_on_) out += "\x1b[?25h";
        cursor_on_ = true;
    } else if (cursor_on_) {
        out += "\x1b[?25l";
        cursor_on_ = false;
    }
    // The cells were recorded as they were written; the cursor's shape is kept in shape_.
    shown_.cursor_visible = want.cursor_visible;
    shown_.cursor_col = want.cursor_col;
    shown_.cursor_row = want.cursor_row;
}
