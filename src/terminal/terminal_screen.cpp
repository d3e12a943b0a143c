#include "terminal/terminal_screen.h"

#include "screen/codepage_437_text.h"

#include "frames/frames.h"
#include "screen/codepage_437.h"

#include <cstdlib>
#include <cstring>

namespace {

// The basic 16 colours in ANSI order, as the VGA shows them.
constexpr uint32_t ansi_as_vga[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

int channel(uint32_t rgb, int shift) {
    return static_cast<int>((rgb >> shift) & 0xFF);
}
int distance(uint32_t a, uint32_t b) {
    int dr = channel(a, 16) - channel(b, 16), dg = channel(a, 8) - channel(b, 8),
        db = channel(a, 0) - channel(b, 0);
    return dr * dr + dg * dg + db * db;
}
int nearest_level(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(cube_levels[i] - v) < std::abs(cube_levels[best] - v)) best = i;
    return best;
}

// Characters that some terminals draw two cells wide (symbols that have an
// emoji form): after one, where the terminal's cursor stands is not known.
bool may_be_wide(uint32_t cp) {
    return (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x2300 && cp <= 0x23FF) ||
           (cp >= 0x25A0 && cp <= 0x27BF);
}

void append_number(std::string& out, int n) {
    char digits[12];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    while (k) out += digits[--k];
}

// Greedy word wrap to width (words longer than a line are cut).
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line, word;
    auto flush_word = [&] {
        while (static_cast<int>(word.size()) > width) {
            if (!line.empty()) lines.push_back(line), line.clear();
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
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
    if (colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return colour_depth::direct;
    if (terminfo_direct || terminfo_colours >= (1 << 24)) return colour_depth::direct;
    if (terminfo_colours >= 256) return colour_depth::xterm256;
    return colour_depth::ansi16;
}

int nearest_of_256(uint32_t rgb) {
    int r = nearest_level(channel(rgb, 16)), g = nearest_level(channel(rgb, 8)),
        b = nearest_level(channel(rgb, 0));
    uint32_t cube =
        static_cast<uint32_t>(cube_levels[r] << 16 | cube_levels[g] << 8 | cube_levels[b]);
    int best = 16 + 36 * r + 6 * g + b, best_distance = distance(rgb, cube);
    for (int i = 0; i < 24; ++i) {
        uint32_t v = static_cast<uint32_t>(8 + 10 * i);
        int d = distance(rgb, v << 16 | v << 8 | v);
        if (d < best_distance) best = 232 + i, best_distance = d;
    }
    return best;
}

int nearest_of_16(uint32_t rgb) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(rgb, ansi_as_vga[i]) < distance(rgb, ansi_as_vga[best])) best = i;
    return best;
}

void term_picture::resize(int c, int r) {
    columns = c;
    rows = r;
    cells.assign(static_cast<size_t>(c) * r, term_cell{' ', default_colour, default_colour});
}

void term_picture::put_text(int row, int col, const std::string& text, uint32_t fg, uint32_t bg) {
    if (row < 0 || row >= rows) return;
    for (size_t i = 0; i < text.size(); ++i) {
        int c = col + static_cast<int>(i);
        if (c < 0) continue;
        if (c >= columns) break;
        at(row, c) = {static_cast<uint8_t>(text[i]), fg, bg};
    }
}

void picture_too_small(int columns, int rows, term_picture* out) {
    out->resize(columns, rows);
    out->cursor_visible = false;
    std::string text = "This terminal has " + std::to_string(columns) + " x " +
                       std::to_string(rows) +
                       " characters; the calculator's screen needs 80 x 25. Make the terminal "
                       "larger to go on.";
    int width = columns > 2 ? columns - 2 : columns;
    int row = 0;
    for (const std::string& line : wrap(text, width > 0 ? width : 1))
        out->put_text(row++, columns > 2 ? 1 : 0, line, default_colour, default_colour);
}

void picture_of_frame(const text_frame_cells& f, int columns, int rows, term_picture* out) {
    if (columns < screen_columns || rows < screen_rows || columns < f.columns || rows < f.rows) {
        picture_too_small(columns, rows, out);
        return;
    }
    out->resize(columns, rows);
    for (int y = 0; y < f.rows; ++y) {
        for (int x = 0; x < f.columns; ++x) {
            uint16_t w = f.cells[static_cast<size_t>(y) * f.columns + x];
            uint8_t c = static_cast<uint8_t>(w & 0xFF), a = static_cast<uint8_t>(w >> 8);
            int fg = a & 0x0F, bg = (a >> 4) & 7;
            if ((a & 0x80) && f.blink_phase == 1) fg = bg;
            out->at(y, x) = {codepage_437_unicode[c], f.palette[fg] & 0xFFFFFF,
                             f.palette[bg] & 0xFFFFFF};
        }
    }
    out->cursor_visible = f.cursor_drawn && f.cursor_col >= 0 && f.cursor_col < f.columns &&
                          f.cursor_row >= 0 && f.cursor_row < f.rows;
    out->cursor_col = f.cursor_col;
    out->cursor_row = f.cursor_row;
    out->cursor =
        f.cursor_line_count * 2 >= f.cell_height ? cursor_style::block : cursor_style::underline;
}

void terminal_renderer::move_to(int row, int col, std::string& out) {
    if (row == row_ && col == col_) return;
    if (row == row_ && col > col_ && col_ >= 0) {
        out += "\x1b[";
        if (col - col_ > 1) append_number(out, col - col_);
        out += 'C';
    } else {
        out += "\x1b[";
        append_number(out, row + 1);
        if (col > 0) {
            out += ';';
            append_number(out, col + 1);
        }
        out += 'H';
    }
    row_ = row;
    col_ = col;
}

void terminal_renderer::set_colours(uint32_t fg, uint32_t bg, std::string& out) {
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

void terminal_renderer::render(const term_picture& want, std::string& out) {
    const size_t start = out.size();
    bool full = !valid_ || shown_.columns != want.columns || shown_.rows != want.rows;
    if (full) {
        // Cleared in the terminal's own colours; every cell of the picture
        // that is not a default blank is written below.
        out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
        cursor_on_ = false;
        colours_known_ = false;
        row_ = col_ = 0;
        shown_.resize(want.columns, want.rows);
        valid_ = true;
    }
    bool hidden_for_writing = false;
    for (int y = 0; y < want.rows; ++y) {
        for (int x = 0; x < want.columns; ++x) {
            const term_cell& c = want.at(y, x);
            term_cell& s = shown_.at(y, x);
            if (c == s) continue;
            // A short gap of unchanged cells in the current colours costs
            // fewer bytes written again than stepped over.
            if (y == row_ && col_ >= 0 && x > col_ && x - col_ <= 3 && colours_known_) {
                bool same = true;
                for (int k = col_; k < x && same; ++k) {
                    const term_cell& g = want.at(y, k);
                    same = g.ch < 0x80 && g.fg == fg_ && g.bg == bg_;
                }
                if (same)
                    for (; col_ < x; ++col_) out += static_cast<char>(want.at(y, col_).ch);
            }
            if (cursor_on_ && !hidden_for_writing) {
                // The cursor would run along with the writing.
                out += "\x1b[?25l";
                hidden_for_writing = true;
                cursor_on_ = false;
            }
            move_to(y, x, out);
            set_colours(c.fg, c.bg, out);
            append_utf8(out, c.ch);
            s = c;
            if (x + 1 >= want.columns || may_be_wide(c.ch))
                row_ = col_ = -1; // the terminal's wrap, or a wide glyph
            else
                ++col_;
        }
    }
    if (want.cursor_visible) {
        if (!shape_set_ || shape_ != want.cursor) {
            out += "\x1b[";
            append_number(out, static_cast<int>(want.cursor));
            out += " q";
            shape_ = want.cursor;
            shape_set_ = true;
        }
        move_to(want.cursor_row, want.cursor_col, out);
        if (!cursor_on_) out += "\x1b[?25h";
        cursor_on_ = true;
    } else if (cursor_on_) {
        out += "\x1b[?25l";
        cursor_on_ = false;
    }
    shown_.cursor_visible = want.cursor_visible;
    shown_.cursor_col = want.cursor_col;
    shown_.cursor_row = want.cursor_row;
    (void)start;
}
