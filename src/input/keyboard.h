// Window key events turned into PC key codes, and everything the runtime
// knows about the keyboard: the held keys, the type-ahead ring in the emulated
// conventional memory, the key-event queue, the scan-code buffer and the
// keyboard status bytes, plus the keys the runtime keeps for itself (Pause,
// Break, Alt+Enter, Insert, Scroll Lock).
//
// No toolkit type or key number appears here: every front end translates its
// own events into the neutral entry points below (key codes, characters, a
// few window events).
//
// Threads: key events arrive on the main thread; the runtime main-loop thread
// calls poll_lock_keys. Both change the held keys, so key_down, key_up,
// poll_lock_keys, is_key_down and the status bytes are serialised by one
// mutex. The type-ahead ring and the key-event queue each have one writing
// side (whoever holds that mutex) and one reader (the program thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

struct string_descriptor;

// Characters 1-255; extended keys as BIOS code * 256 (F1 = 0x3B00); 100000 + n
// for keys without a character; 200000-200013 keypad keys with Num Lock off
// and markers.
using key_code = int32_t;

namespace key_codes {
constexpr key_code pause = 100019;
constexpr key_code keypad_digit_0 = 100256; // ... 100265 keypad 9, Num Lock on
constexpr key_code keypad_point = 100266;
constexpr key_code keypad_slash = 100267;
constexpr key_code keypad_star = 100268;
constexpr key_code keypad_minus = 100269;
constexpr key_code keypad_plus = 100270;
constexpr key_code keypad_enter = 100271;
constexpr key_code break_with_ctrl = 100296; // acts as Break while Ctrl is held
constexpr key_code num_lock = 100300;
constexpr key_code caps_lock = 100301;
constexpr key_code scroll_lock_key = 100302;
constexpr key_code right_shift = 100303;
constexpr key_code left_shift = 100304;
constexpr key_code right_ctrl = 100305;
constexpr key_code left_ctrl = 100306;
constexpr key_code right_alt = 100307;
constexpr key_code left_alt = 100308;
constexpr key_code system_request = 100317;
constexpr key_code break_key = 100318;
constexpr key_code keypad_off_0 = 200000; // ... 200009 keypad 9, 200010 keypad "."
constexpr key_code keypad_off_point = 200010;
constexpr key_code scroll_lock_on = 200011; // held-list marker
constexpr key_code insert_mode_on = 200012; // held-list marker
constexpr key_code code_zero = 200013;      // stands for a key whose code is 0
// Extended keys (BIOS code * 256).
constexpr key_code f1 = 0x3B00; // F1 to F10 are one code apart
constexpr key_code f2 = 0x3C00;
constexpr key_code f3 = 0x3D00;
constexpr key_code f4 = 0x3E00;
constexpr key_code f5 = 0x3F00;
constexpr key_code f6 = 0x4000;
constexpr key_code f7 = 0x4100;
constexpr key_code f8 = 0x4200;
constexpr key_code f9 = 0x4300;
constexpr key_code f10 = 0x4400;
constexpr key_code f11 = 0x8500;
constexpr key_code f12 = 0x8600;
constexpr key_code home = 0x4700;
constexpr key_code up = 0x4800;
constexpr key_code page_up = 0x4900;
constexpr key_code left = 0x4B00;
constexpr key_code right = 0x4D00;
constexpr key_code end = 0x4F00;
constexpr key_code down = 0x5000;
constexpr key_code page_down = 0x5100;
constexpr key_code insert = 0x5200;
constexpr key_code delete_key = 0x5300;
// Keypad digit d with Num Lock on, from the character d.
constexpr key_code keypad_digit_from_character = keypad_digit_0 - '0';
} // namespace key_codes

// Columns of a key_table row.
enum key_column : int {
    column_normal = 0,
    column_shift = 1,
    column_ctrl = 2,
    column_alt = 3,
    column_numlock_digit = 4,
    column_numlock_digit_shift = 7,
};

// One row: the scan code and the value per column. A value of 0 types
// nothing; below 256 it is a character typed with the row's scan code; 256
// and above is an extended pair (0, value / 256). Columns 5 and 6 are unused.
struct key_table_row {
    uint8_t scan;
    uint16_t value[8];
};

// Row index: character code 0-255; 256 + extended code; 512 + keypad key n
// (0-9 digits, 10 ".", 11 "/", 12 "*", 13 "-", 14 "+", 15 Enter).
constexpr int key_table_rows = 528;
extern const std::array<key_table_row, key_table_rows> key_table;

// --- Window side (main thread) ---------------------------------------------

// Which physical key produced a character, when the front end can tell.
// Some window systems deliver Ctrl+Enter as 13 and Ctrl+Backspace as 8, the
// same characters as Ctrl+M and Ctrl+H; only the key itself tells them apart.
namespace physical_keys {
constexpr int32_t other = 0; // another key, or not known
constexpr int32_t enter = 1; // Return or keypad Enter
constexpr int32_t backspace = 2;
} // namespace physical_keys

// A character key went down (down 1) or up (down 0), with Ctrl held or not,
// from the physical key given. Shift is taken from the held Shift keys, not
// from the window system's modifier state (which may report Caps Lock as
// Shift). Keys without a character go to key_down/key_up with their key code.
void character_key_event(uint8_t character, int down, bool ctrl,
                         int32_t physical = physical_keys::other);

// A key press (down 1) or release (down 0) that types codes (up to
// max_replacement_codes character codes; none types nothing) instead of the
// character the window system gave it: a letter composed by an input method,
// a keypad key whose meaning the layout changes. A press types every code but
// the last and releases it at once, and holds the last; the release of the
// key lists the codes to release. Ctrl does nothing to these codes.
constexpr int32_t max_replacement_codes = 8;
void text_key_event(int32_t down, const uint8_t* codes, int32_t count);

// Scroll Lock (100302) or Num Lock (100300) pressed, with ctrl_down the
// Ctrl state that the key's own event carries. A window side may receive
// these keys apart from the others (on a second connection, say), so Ctrl
// pressed just before may not have reached key_down yet, or its release may
// already have: held_keys cannot tell whether Ctrl was down. With Ctrl they
// are Break and Pause, as key_down makes them; Num Lock without Ctrl is left
// to poll_lock_keys (this does nothing then). A Ctrl press that arrives after
// such a Pause was pressed before it and does not end the pause.
void lock_key_down(key_code c, int ctrl_down);

// Shift+Tab, which some window toolkits do not deliver: the Tab key as if Shift
// were held, so that it types (0, 15) even when the Shift key's own event has
// not been processed yet.
void shift_tab_event(int down);

// What the window procedure hands to window_event_hook.
enum class window_event : int32_t {
    close_request = 1,  // the window stays; the runtime ends the process
    pause_or_break = 2, // a = key_codes::pause or key_codes::break_key; b = 1 down, -1 up
};
// Returns 0 when handled, -1 when not.
int32_t window_event_hook(window_event kind, int32_t a, int32_t b);

// Alt+Enter asks presentation for the next full-screen state through this
// function, which the presentation side installs at start-up. Unset: nothing.
void set_fullscreen_cycle_handler(void (*handler)());

// --- Key processing ----------------------------------------------------------

void key_down(key_code c);
void key_up(key_code c);
// 1 when c (or its keypad twin) is held, else 0. Any thread.
int32_t is_key_down(key_code c);

// Start-up state from the platform's lock and modifier keys. Once, before the
// other threads and the window exist.
void init_keyboard();
// Start-up stores 0x81 in the first byte of the scan-code buffer: what its
// reader sees while the buffer is empty.
void scan_code_buffer_set_first(uint8_t byte);
// Brings the lock states in line with the platform's toggles (runtime
// main-loop thread).
void poll_lock_keys();

// Whether key_down of character code c types it as a character the line
// editor echoes, rather than pressing a key the keyboard or the line editor
// acts on: not 0, Bell 7, Backspace 8, Tab 9, the line and cursor controls
// 10-12 and 28-31, Enter 13 or Esc 27. Typed and pasted text keeps to these.
bool types_as_character(int32_t c);

// Pasted text: character c pressed and released as if no modifier key were
// held, so a paste typed while Shift, Ctrl or Alt is down (Shift+Insert)
// types its characters and not their chords.
void type_pasted_key(key_code c);
// Pairs waiting in the type-ahead ring (0-15). Any thread.
int32_t typed_key_count();

// --- Program thread ------------------------------------------------------------

// The oldest typed key as a temporary string of 0, 1 or 2 bytes.
string_descriptor* read_typed_key();

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
// A make byte into the scan-code buffer, as a key down puts it there.
void push_scan_make(uint8_t scan);
// The oldest key-event queue entry (downs positive, ups negative), 0 if none.
int32_t read_key_event();
// ---- end of the surface the dialogue does not call -----------------------

// --- Shared state --------------------------------------------------------------

// Set to 1 by every key event (key_down, including its early finishes).
extern std::atomic<int32_t> key_activity;

// --- Inspection (tests) ---------------------------------------------------------

// A copy of the held keys, in list order.
std::vector<key_code> held_keys_snapshot();
// A copy of the scan-code buffer's filled bytes.
std::vector<uint8_t> scan_code_buffer_snapshot();
// The (character, scan code) pairs waiting in the type-ahead ring, oldest
// first, left in place.
std::vector<std::pair<int, int>> typed_pairs_snapshot();
// Empties the type-ahead ring as a reader that took every pair would.
void discard_typed_pairs();

// Back to the state before init_keyboard (tests).
void reset_keyboard_for_tests();
