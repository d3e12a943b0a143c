// The bytes a terminal sends for keys, parsed into key events; and those
// events turned into the input layer's neutral key events.
//
// Two encodings arrive: the legacy one (characters, control codes, and the
// escape sequences xterm sends for cursor, editing and function keys, with
// its modifier parameter), and the kitty keyboard protocol (CSI ... u and
// the CSI forms with an event type), which reports presses, repeats and
// releases of every key, the modifier keys included, and tells Ctrl+I from
// Tab and Esc from the start of a sequence. Pure: no terminal, no clock.
#pragma once

#include "input/keyboard.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Key numbers: a character key by the Unicode code point of its unshifted
// character; every other key by the number the kitty keyboard protocol gives
// it (57344 and up).
namespace term_keys {
constexpr int32_t escape = 57344, enter = 57345, tab = 57346, backspace = 57347;
constexpr int32_t insert = 57348, delete_key = 57349, left = 57350, right = 57351;
constexpr int32_t up = 57352, down = 57353, page_up = 57354, page_down = 57355;
constexpr int32_t home = 57356, end = 57357, caps_lock = 57358, scroll_lock = 57359;
constexpr int32_t num_lock = 57360, print_screen = 57361, pause = 57362, menu = 57363;
constexpr int32_t f1 = 57364; // ... f12 = 57375
constexpr int32_t f12 = 57375;
constexpr int32_t kp_0 = 57399; // ... kp_9 = 57408
constexpr int32_t kp_decimal = 57409, kp_divide = 57410, kp_multiply = 57411;
constexpr int32_t kp_subtract = 57412, kp_add = 57413, kp_enter = 57414, kp_equal = 57415;
constexpr int32_t kp_separator = 57416, kp_left = 57417, kp_right = 57418, kp_up = 57419;
constexpr int32_t kp_down = 57420, kp_page_up = 57421, kp_page_down = 57422;
constexpr int32_t kp_home = 57423, kp_end = 57424, kp_insert = 57425, kp_delete = 57426;
constexpr int32_t kp_begin = 57427;
constexpr int32_t left_shift = 57441, left_control = 57442, left_alt = 57443;
constexpr int32_t right_shift = 57447, right_control = 57448, right_alt = 57449;
} // namespace term_keys

// Modifier bits, as both encodings carry them (their parameter less one).
namespace term_mods {
constexpr int shift = 1, alt = 2, ctrl = 4, super = 8, hyper = 16, meta = 32;
constexpr int caps_lock = 64, num_lock = 128;
} // namespace term_mods

enum class term_action { press = 1, repeat = 2, release = 3 };

struct term_event {
    enum class type {
        key,
        kitty_flags_reply, // value: the flags the terminal has on (it speaks the protocol)
        attributes_reply,  // the answer to the device-attributes query
        mode_reply,        // value: the DEC mode, value2: 1 set, 2 reset, 0 unknown
    } kind = type::key;
    int32_t key = 0;   // term_keys number or unshifted code point
    uint32_t text = 0; // what the key types, when the terminal said (0: not said)
    int mods = 0;      // term_mods bits
    term_action action = term_action::press;
    bool from_kitty = false; // reported by the kitty protocol (releases will follow)
    int value = 0, value2 = 0;
};

// How long a lone Esc waits for the rest of a sequence before it counts as
// the Esc key.
constexpr int escape_timeout_ms = 50;

class term_key_parser {
  public:
    // Parses bytes that arrived at now_ms; complete events are appended to
    // out. An incomplete sequence at the end waits for more bytes.
    void feed(const char* bytes, size_t count, int64_t now_ms, std::vector<term_event>& out);
    // When a waiting sequence must be taken as it is (ms), or -1 when none waits.
    int64_t deadline() const { return pending_.empty() ? -1 : pending_since_ + escape_timeout_ms; }
    // Takes a waiting sequence as it is once its deadline has passed.
    void expire(int64_t now_ms, std::vector<term_event>& out);

  private:
    // Parses from pending_; returns bytes used, 0 when more are needed.
    size_t parse_one(const std::string& s, size_t at, bool final, std::vector<term_event>& out);
    std::string pending_;
    int64_t pending_since_ = 0;
};

// Code page 437 byte for a typed Unicode character, 0 when it has none (or
// would stand for a control code).
uint8_t cp437_of_unicode(uint32_t cp);

// Where neutral key events go: the keyboard layer's entry points, or a
// recorder in tests.
class key_sink {
  public:
    virtual ~key_sink() = default;
    virtual void key_down(key_code c) = 0;
    virtual void key_up(key_code c) = 0;
    virtual void character(uint8_t c, int down, bool ctrl) = 0;
    virtual void shift_tab(int down) = 0;
};
// The keyboard layer itself.
key_sink& keyboard_sink();

// The keys a terminal cannot send, and what stands for them here:
//   Ctrl+C  Break (ends the program; on the PC, Ctrl+C was DOS's break key too)
//   Ctrl+S  Pause (holds the program until the next key, as Ctrl+S held DOS output)
//   Ctrl+Q  Scroll Lock (toggles its state)
// With the kitty protocol the terminal reports the real Pause (Ctrl+Pause:
// Break) and Scroll Lock keys as well.
struct reserved_equivalent {
    char letter;
    key_code code;
    const char* stands_for;
};
extern const reserved_equivalent reserved_equivalents[3];

// Turns parsed key events into neutral key events. Keys the legacy encoding
// reports have no release: each is pressed and released at once, with the
// modifiers it carries pressed around it. Keys reported by the kitty
// protocol go down and up as the terminal says, the modifier keys too.
class term_key_translator {
  public:
    explicit term_key_translator(key_sink& sink) : sink_(sink) {}
    void translate(const term_event& e);
    // The kitty protocol is on: its key reports carry releases.
    void set_kitty_active(bool on) { kitty_active_ = on; }
    bool kitty_active() const { return kitty_active_; }
    // Lock states the terminal reported (kitty modifier bits), for the
    // platform's lock-key reading; Scroll Lock as toggled by its key here.
    bool caps_lock() const { return caps_; }
    bool num_lock() const { return num_; }
    bool scroll_lock() const { return scroll_; }
    // Releases every key this translator holds down (the terminal went away).
    void release_all();

  private:
    struct sent {
        int32_t key;   // term key number
        int kind;      // 0 key code, 1 character, 2 shift+tab
        key_code code; // key code or character
        bool ctrl;
    };
    // What a press of e sends; false when it sends nothing.
    bool meaning(const term_event& e, sent* out);
    void send(const sent& s, bool down);
    void press_modifiers(int mods, std::vector<key_code>* pressed);
    key_sink& sink_;
    std::vector<sent> held_;          // kitty keys down, with what they sent
    std::vector<key_code> modifiers_; // modifier keys held by the terminal's report
    bool caps_ = false, num_ = false, scroll_ = false;
    bool kitty_active_ = false;
};
