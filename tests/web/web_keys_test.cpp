#include "web/web_keys.h"

#include "input/keyboard.h"

#include <gtest/gtest.h>

namespace {

using kind = key_meaning_kind;
using namespace browser_mods;

struct key_case {
    const char* code;
    const char* key;
    int32_t mods;
    key_meaning meaning;
};

key_meaning key(key_code c) {
    return {kind::key, c, false, physical_keys::other};
}
key_meaning character(int32_t c, bool ctrl = false, int32_t physical = physical_keys::other) {
    return {kind::character, c, ctrl, physical};
}
key_meaning of(kind k, int32_t c = 0) {
    return {k, c, false, physical_keys::other};
}

const key_case cases[] = {
    // Characters by what the layout types, in code page 437.
    {"KeyA", "a", 0, character('a')},
    {"KeyA", "A", shift, character('A')},
    {"Digit3", "3", 0, character('3')},
    {"Period", ".", 0, character('.')},
    {"Semicolon", "é", 0, character(130)},
    {"KeyE", "€", 0, of(kind::ignored)}, // not in the code page
    {"Space", " ", 0, character(' ')},
    {"KeyQ", "Dead", 0, of(kind::ignored)},
    // Alt types the plain character; the held Alt key makes the chord.
    {"KeyX", "x", alt, character('x')},
    // AltGr: the level shift types nothing itself; Ctrl+Alt with a
    // character (how Windows reports AltGr) types the layout's character.
    {"AltRight", "AltGraph", 0, of(kind::ignored)},
    {"KeyQ", "@", ctrl | alt, character('@')},
    // Ctrl with a letter is the control character.
    {"KeyA", "a", ctrl, character(1, true)},
    {"KeyC", "c", ctrl, character(3, true)},
    // The keys of the line editor, with the key behind 13 and 8.
    {"Enter", "Enter", 0, character(13, false, physical_keys::enter)},
    {"Enter", "Enter", ctrl, character(13, true, physical_keys::enter)},
    {"Enter", "Enter", alt, character(13, false, physical_keys::enter)},
    {"Backspace", "Backspace", 0, character(8, false, physical_keys::backspace)},
    {"Escape", "Escape", 0, character(27)},
    {"Tab", "Tab", 0, character(9)},
    {"Tab", "Tab", shift, of(kind::shift_tab)},
    // Keys without a character.
    {"F1", "F1", 0, key(key_codes::f1)},
    {"F10", "F10", 0, key(key_codes::f10)},
    {"ArrowLeft", "ArrowLeft", 0, key(key_codes::left)},
    {"Delete", "Delete", 0, key(key_codes::delete_key)},
    {"Insert", "Insert", 0, key(key_codes::insert)},
    {"ShiftRight", "Shift", shift, key(key_codes::right_shift)},
    {"AltLeft", "Alt", alt, key(key_codes::left_alt)},
    {"ScrollLock", "ScrollLock", 0, key(key_codes::scroll_lock_key)},
    // The keypad by its place: its digit and point meaning whatever the
    // layout's character, else the second meaning (Num Lock off).
    {"Numpad7", "7", num_lock, key(key_codes::keypad_digit_0 + 7)},
    {"Numpad7", "Home", 0, key(key_codes::keypad_off_0 + 7)},
    {"NumpadDecimal", ",", num_lock, key(key_codes::keypad_point)},
    {"NumpadDecimal", ".", num_lock, key(key_codes::keypad_point)},
    {"NumpadDecimal", "Delete", 0, key(key_codes::keypad_off_point)},
    {"NumpadSubtract", "-", 0, key(key_codes::keypad_minus)},
    {"NumpadEnter", "Enter", 0, key(key_codes::keypad_enter)},
    // The runtime's own keys.
    {"Pause", "Pause", 0, of(kind::pause_break, key_codes::pause)},
    {"Pause", "Cancel", ctrl, of(kind::pause_break, key_codes::break_key)},
    {"NumLock", "NumLock", ctrl, of(kind::num_lock_ctrl)},
    {"NumLock", "NumLock", 0, of(kind::ignored)},
    // The browser's shortcuts stay the browser's.
    {"F5", "F5", 0, of(kind::browser)},
    {"KeyR", "r", ctrl, of(kind::browser)},
    {"KeyW", "w", ctrl, of(kind::browser)},
    {"KeyV", "v", ctrl, of(kind::browser)},
    {"Insert", "Insert", shift, of(kind::browser)},
    {"KeyI", "I", ctrl | shift, of(kind::browser)},
    {"KeyA", "a", meta, of(kind::browser)},
    {"F4", "F4", alt, of(kind::browser)},
    {"F11", "F11", 0, of(kind::browser)},
};

TEST(web_keys, each_key_event_means_what_the_table_says) {
    for (const key_case& c : cases)
        EXPECT_EQ(meaning_of_browser_key({c.code, c.key, c.mods}), c.meaning)
            << c.code << " \"" << c.key << "\" mods " << c.mods;
}

TEST(web_keys, a_release_undoes_its_press_even_when_the_modifiers_changed) {
    pressed_browser_keys pressed;
    pressed.press("KeyA", meaning_of_browser_key({"KeyA", "A", shift}));
    pressed.press("KeyA", meaning_of_browser_key({"KeyA", "A", shift})); // repeated
    key_meaning m;
    ASSERT_TRUE(pressed.release("KeyA", &m));
    EXPECT_EQ(m, character('A'));
    EXPECT_FALSE(pressed.release("KeyA", &m)) << "a repeat is one press";
    EXPECT_FALSE(pressed.release("KeyB", &m)) << "a release without its press";
}

TEST(web_keys, losing_the_focus_lets_every_held_key_go) {
    pressed_browser_keys pressed;
    pressed.press("ShiftLeft", key(key_codes::left_shift));
    pressed.press("KeyA", character('A'));
    key_meaning m;
    int released = 0;
    while (pressed.take_any(&m)) ++released;
    EXPECT_EQ(released, 2);
    EXPECT_FALSE(pressed.release("KeyA", &m));
}

} // namespace
