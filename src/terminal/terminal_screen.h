// What the terminal shows, as a grid of character cells, and the renderer
// that brings a terminal from one grid to the next with as few bytes as it
// can: only the cells that changed, colours only where they change, rows that
// moved scrolled rather than written again, blank runs erased, the cursor
// last. Pure: bytes in a string, no terminal needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct text_frame_cells;

// How many colours the terminal takes: SGR 30-37/90-97 (and 40-47/100-107),
// the 256-colour palette, or 24-bit colour.
enum class colour_depth { ansi16, xterm256, direct };

// COLORTERM first ("truecolor" or "24bit"), then what terminfo says: a
// direct-colour flag (RGB or Tc) or 2^24 colours, 256 colours or more, and
// anything else gets 16.
colour_depth choose_colour_depth(const char* colorterm, int terminfo_colours, bool terminfo_direct);

// Nearest colour of the 256-colour palette's 6 x 6 x 6 cube and grey ramp
// (16-255; the first 16 are the terminal's own and vary), and of the 16
// basic colours taken as the VGA colours (ANSI order: 0 black, 1 red, ...).
int nearest_of_256(uint32_t rgb);
int nearest_of_16(uint32_t rgb);

// One terminal cell: a Unicode character and its colours (0xRRGGBB).
struct term_cell {
    uint32_t ch = ' ';
    uint32_t fg = 0xAAAAAA;
    uint32_t bg = 0;
    bool operator==(const term_cell&) const = default;
};

// DECSCUSR shapes, steady: the runtime flashes the cursor itself.
enum class cursor_style : int { block = 2, underline = 4 };

// The cells drawn at the terminal's top left (the screen, or a message) in a
// terminal that may be larger: the rest of the terminal is blank in its own
// colours and is not kept, so a picture never holds more than it draws.
struct term_picture {
    int columns = 0, rows = 0;                   // the cells drawn
    int terminal_columns = 0, terminal_rows = 0; // the whole terminal
    std::vector<term_cell> cells;                // rows x columns
    bool cursor_visible = false;
    int cursor_col = 0, cursor_row = 0; // 0-based
    cursor_style cursor = cursor_style::underline;

    // Cells drawn and the terminal of the same size.
    void resize(int c, int r) { resize(c, r, c, r); }
    void resize(int columns, int rows, int terminal_columns, int terminal_rows);
    term_cell& at(int row, int col) { return cells[static_cast<size_t>(row * columns + col)]; }
    const term_cell& at(int row, int col) const {
        return cells[static_cast<size_t>(row * columns + col)];
    }
    // Writes text from (row, col) in the given colours, cut at the edge.
    void put_text(int row, int col, const std::string& text, uint32_t fg, uint32_t bg);
};

// The smallest terminal that shows the whole screen.
constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
// The largest terminal drawn in: a larger size is taken for a wrong report
// and gets a message, as a terminal too small does.
constexpr int largest_terminal_columns = 4096;
constexpr int largest_terminal_rows = 4096;

// Whether a terminal of columns x rows shows the screen (neither too small
// nor too large).
bool terminal_size_usable(int columns, int rows);

// The picture of a text frame in a terminal of columns x rows: the screen
// at the top left, the rest of the terminal blank in the terminal's own
// colours; blinking characters hidden in the frame's blink phase; the
// cursor where the frame drew it, underline or block by its height. A
// terminal too small or too large gets a message in place of the screen.
void picture_of_frame(const text_frame_cells& frame, int columns, int rows, term_picture* out);
// The message alone (also before the first frame arrives), in at most the
// screen's 80 x 25 cells at the top left.
void picture_wrong_size(int columns, int rows, term_picture* out);
// A cell left in the terminal's default colours.
constexpr uint32_t default_colour = 0xFFFFFFFF;

// What the terminal can do besides cursor addressing and SGR colours
// (terminfo's names): erase in the current background colour (bce), erase
// characters in place (ech), a scrolling region (csr).
struct terminal_means {
    bool background_erase = false;
    bool erase_characters = false;
    bool scroll_region = false;
};

// Brings the terminal from what it shows to the wanted picture.
class terminal_renderer {
  public:
    explicit terminal_renderer(colour_depth depth, terminal_means means = {})
        : depth_(depth), means_(means) {}
    // The next render redraws everything (after a resize, or when the
    // terminal may have been changed behind our back).
    void invalidate() { valid_ = false; }
    // Appends the bytes to out. Nothing when the picture is what is shown.
    void render(const term_picture& want, std::string& out);
    colour_depth depth() const { return depth_; }
    // Whether a cursor shape was ever set (the ending resets it then).
    bool cursor_shape_set() const { return shape_set_; }

  private:
    void move_to(int row, int col, std::string& out);
    void set_colours(uint32_t fg, uint32_t bg, std::string& out);
    void clear_all(const term_picture& want, std::string& out);
    bool scroll_moved_rows(const term_picture& want, std::string& out);
    void erase_colours(int first_row, int last_row, const term_picture& want, std::string& out);
    void write_row(const term_picture& want, int y, std::string& out);
    colour_depth depth_;
    terminal_means means_;
    bool valid_ = false;
    term_picture shown_;
    // Where the terminal's cursor is; -1 when not known.
    int row_ = -1, col_ = -1;
    uint32_t fg_ = 0, bg_ = 0;
    bool colours_known_ = false;
    bool cursor_on_ = false;
    bool shape_set_ = false;
    cursor_style shape_ = cursor_style::underline;
};
