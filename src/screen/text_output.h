// Text output into the write page: writes at the cursor, wraps at the right
// edge, scrolls the print region, interprets the control codes, and owes the
// line feed of an output that ended in the last column (cursor_held).
// Program thread only; never takes the display_lock.
#pragma once

#include <atomic>
#include <cstdint>

struct string_descriptor;

// The control codes text output acts on, and the two more the keyboard and
// the line editor know by name.
namespace control_codes {
constexpr uint8_t bell = 7;
constexpr uint8_t backspace = 8;
constexpr uint8_t tab = 9;
constexpr uint8_t line_feed = 10;
constexpr uint8_t home = 11;  // cursor to the print region's top left
constexpr uint8_t clear = 12; // clears the screen
constexpr uint8_t carriage_return = 13;
constexpr uint8_t escape = 27;
constexpr uint8_t cursor_right = 28;
constexpr uint8_t cursor_left = 29;
constexpr uint8_t cursor_up = 30;
constexpr uint8_t cursor_down = 31;
constexpr uint8_t del = 127;
} // namespace control_codes

struct text_output_state_record {
    // 1: control codes are printed as glyphs (set_control_chars 2).
    uint8_t control_chars_off = 0;
    // Bells rung so far. The bell makes no sound: it holds the program thread
    // for 250 ms. Counted so the display or a test can see that it rang.
    std::atomic<uint32_t> bell_count{0};
};
extern text_output_state_record text_output_state;

constexpr int bell_delay_ms = 250;

// Writes the string at the cursor; finish_line 1 ends the line afterwards.
// A null string prints as the empty string.
void print_text(const string_descriptor* text, int32_t finish_line);
// The same over raw bytes (each byte one character code 0-255).
void print_bytes(const uint8_t* text, int32_t length, int32_t finish_line);
// Starts a new line first when a string of this many characters would run
// past the right edge.
void make_fit(const string_descriptor* text);
void make_fit_length(int32_t length);
// Cursor to column 1 of the next row, scrolling the print region when needed.
void new_line();
// Stores one character at the cursor without moving it.
void put_char(uint32_t character);
// The bell as code 7 rings it: counted, and the program thread held for
// bell_delay_ms. Touches neither the page nor its owed line feed.
void ring_bell();

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
// Pads with spaces to the next 14-column print zone.
void advance_to_zone();
// 2 sets control_chars_off; any other value clears it.
void set_control_chars(int32_t value);
// ---- end of the surface the dialogue does not call -----------------------
