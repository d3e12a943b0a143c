// What a browser key event means to the keyboard: KeyboardEvent.code names
// the physical key (the same on every layout), KeyboardEvent.key the
// character the layout gives it. Pure, so that the table is tested without
// a browser; the page's front end sends the result to the input layer.
#pragma once

#include <cstdint>
#include <string_view>

// The modifier and lock bits the page reads from a KeyboardEvent.
namespace browser_mods {
constexpr int32_t shift = 1, ctrl = 2, alt = 4, meta = 8;
constexpr int32_t caps_lock = 16, num_lock = 32, scroll_lock = 64;
} // namespace browser_mods

struct browser_key_event {
    std::string_view code; // KeyboardEvent.code, "KeyA", "Numpad1", "Enter"
    std::string_view key;  // KeyboardEvent.key, "a", "1", "End", "Enter"
    int32_t mods = 0;      // browser_mods bits
};

// What a press does; its release undoes the same thing.
enum class key_meaning_kind {
    browser,      // left to the browser (its shortcuts, paste): not typed
    ignored,      // taken from the browser, types nothing
    key,          // key_down / key_up of code
    character,    // character_key_event(code, down, ctrl), physical the key behind it
    shift_tab,    // shift_tab_event
    pause_break,  // window_event_hook(pause_or_break, code, ±1)
    num_lock_ctrl // Ctrl+Num Lock: lock_key_down(num_lock, 1) on the press only
};

struct key_meaning {
    key_meaning_kind kind = key_meaning_kind::ignored;
    int32_t code = 0;
    bool ctrl = false;
    int32_t physical = 0; // physical_keys:: value for a character
    bool operator==(const key_meaning&) const = default;
};

// The meaning of a key press.
key_meaning meaning_of_browser_key(const browser_key_event& e);

// The presses whose releases are still to come, by KeyboardEvent.code: a
// release does what its press meant, even when the modifiers or the layout's
// character changed in between. Only the thread that takes the events uses it.
class pressed_browser_keys {
  public:
    static constexpr int capacity = 32;
    // Remembers the press of code (an auto-repeated press replaces it).
    void press(std::string_view code, const key_meaning& m);
    // The meaning of the press of code, forgotten now; false when none.
    bool release(std::string_view code, key_meaning* m);
    // Takes out one remembered press, any (the page lost the focus and
    // every held key is let go); false when none is left.
    bool take_any(key_meaning* m);

  private:
    struct entry {
        char code[24] = {};
        key_meaning meaning;
        bool used = false;
    };
    entry entries_[capacity];
};
