#include "web/web_keys.h"

#include "input/keyboard.h"
#include "screen/codepage_437_text.h"

#include <cstring>

namespace {

struct named_key {
    std::string_view code;
    key_code value;
};

// Keys without a character, by KeyboardEvent.code.
constexpr named_key named_keys[] = {
    {"F1", key_codes::f1},
    {"F2", key_codes::f2},
    {"F3", key_codes::f3},
    {"F4", key_codes::f4},
    {"F5", key_codes::f5},
    {"F6", key_codes::f6},
    {"F7", key_codes::f7},
    {"F8", key_codes::f8},
    {"F9", key_codes::f9},
    {"F10", key_codes::f10},
    {"F11", key_codes::f11},
    {"F12", key_codes::f12},
    {"ArrowLeft", key_codes::left},
    {"ArrowUp", key_codes::up},
    {"ArrowRight", key_codes::right},
    {"ArrowDown", key_codes::down},
    {"PageUp", key_codes::page_up},
    {"PageDown", key_codes::page_down},
    {"Home", key_codes::home},
    {"End", key_codes::end},
    {"Insert", key_codes::insert},
    {"Delete", key_codes::delete_key},
    {"ShiftLeft", key_codes::left_shift},
    {"ShiftRight", key_codes::right_shift},
    {"ControlLeft", key_codes::left_ctrl},
    {"ControlRight", key_codes::right_ctrl},
    {"AltLeft", key_codes::left_alt},
    {"AltRight", key_codes::right_alt},
    {"ScrollLock", key_codes::scroll_lock_key},
    {"NumpadDivide", key_codes::keypad_slash},
    {"NumpadMultiply", key_codes::keypad_star},
    {"NumpadSubtract", key_codes::keypad_minus},
    {"NumpadAdd", key_codes::keypad_plus},
    {"NumpadEnter", key_codes::keypad_enter},
};

// The shortcuts a page user needs from the browser itself: reload, close,
// new tab or window, the address bar, switching tabs, zoom, the developer
// tools, full screen of the browser, and paste and copy (a paste comes back
// as the page's paste event).
bool browser_keeps(const browser_key_event& e) {
    const bool ctrl = (e.mods & browser_mods::ctrl) != 0;
    const bool shift = (e.mods & browser_mods::shift) != 0;
    const bool alt = (e.mods & browser_mods::alt) != 0;
    if ((e.mods & browser_mods::meta) != 0) return true;
    if (e.code == "F5" || e.code == "F11" || e.code == "F12") return true;
    if (alt && e.code == "F4") return true;
    if (shift && !ctrl && !alt && e.code == "Insert") return true;
    if (ctrl && !shift && !alt && e.code == "Insert") return true;
    if (!ctrl || alt) return false;
    constexpr std::string_view with_ctrl[] = {
        "KeyR",   "KeyW",     "KeyT",  "KeyN",  "KeyQ",   "KeyL",      "KeyV",          "Tab",
        "PageUp", "PageDown", "Equal", "Minus", "Digit0", "NumpadAdd", "NumpadSubtract"};
    for (std::string_view c : with_ctrl)
        if (e.code == c) return true;
    return shift && (e.code == "KeyI" || e.code == "KeyJ" || e.code == "KeyC");
}

// The one character of key ("a", "é"); -1 when key is a key name ("Enter",
// "Shift", "Dead") or empty.
int32_t single_character(std::string_view key) {
    if (key.empty()) return -1;
    const char* at = key.data();
    const char* end = at + key.size();
    char32_t c = next_utf8_character(&at, end);
    if (c == incomplete_utf8 || at != end) return -1;
    return static_cast<int32_t>(c);
}

key_meaning of_kind(key_meaning_kind kind, int32_t code = 0, bool ctrl = false,
                    int32_t physical = physical_keys::other) {
    return {kind, code, ctrl, physical};
}

} // namespace

key_meaning meaning_of_browser_key(const browser_key_event& e) {
    using kind = key_meaning_kind;
    const bool ctrl = (e.mods & browser_mods::ctrl) != 0;
    const bool shift = (e.mods & browser_mods::shift) != 0;
    const bool alt = (e.mods & browser_mods::alt) != 0;
    if (browser_keeps(e)) return of_kind(kind::browser);
    if (e.code == "Enter") return of_kind(kind::character, 13, ctrl, physical_keys::enter);
    if (e.code == "Backspace") return of_kind(kind::character, 8, ctrl, physical_keys::backspace);
    if (e.code == "Escape") return of_kind(kind::character, 27, ctrl);
    if (e.code == "Tab")
        return shift && !ctrl ? of_kind(kind::shift_tab) : of_kind(kind::character, 9, ctrl);
    if (e.code == "Pause")
        return of_kind(kind::pause_break, ctrl ? key_codes::break_key : key_codes::pause);
    if (e.code == "NumLock") return ctrl ? of_kind(kind::num_lock_ctrl) : of_kind(kind::ignored);
    // The keypad by its place: a digit or the decimal key while the layout
    // gives it its Num Lock meaning (whatever character that is: a comma
    // on a German keypad types "." as in the window), else the key's second
    // meaning.
    if (e.code.substr(0, 6) == "Numpad" && e.code.size() == 7 && e.code[6] >= '0' &&
        e.code[6] <= '9') {
        const int digit = e.code[6] - '0';
        const bool as_digit = single_character(e.key) >= 0;
        return of_kind(kind::key,
                       (as_digit ? key_codes::keypad_digit_0 : key_codes::keypad_off_0) + digit);
    }
    if (e.code == "NumpadDecimal")
        return of_kind(kind::key, single_character(e.key) >= 0 ? key_codes::keypad_point
                                                               : key_codes::keypad_off_point);
    // AltGr is the layout's third level, not Alt: the character it gives
    // comes with the next key.
    if (e.key == "AltGraph") return of_kind(kind::ignored);
    for (const named_key& k : named_keys)
        if (k.code == e.code) return of_kind(kind::key, k.value);
    const int32_t c = single_character(e.key);
    if (c < 0) return of_kind(kind::ignored);
    // Ctrl and Alt together with a character are AltGr where the browser
    // reports it so (Windows): the layout's character is what is meant.
    if (ctrl && alt) {
        const int32_t b = codepage_437_from_unicode(static_cast<char32_t>(c));
        return b > 0 && b <= 255 ? of_kind(kind::character, b) : of_kind(kind::ignored);
    }
    if (ctrl) {
        // Ctrl with a letter or one of @ [ \ ] ^ _ and space: the control
        // character, as a PC keyboard types it.
        int32_t base = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if ((base >= 'a' && base <= 'z') || base == ' ' || (base >= '@' && base <= '_'))
            return of_kind(kind::character, base & 0x1F, true);
    }
    const int32_t b = codepage_437_from_unicode(static_cast<char32_t>(c));
    if (b <= 0 || b > 255) return of_kind(kind::ignored);
    return of_kind(kind::character, b, ctrl);
}

void pressed_browser_keys::press(std::string_view code, const key_meaning& m) {
    entry* free_entry = nullptr;
    for (entry& e : entries_) {
        if (e.used && code == e.code) {
            e.meaning = m;
            return;
        }
        if (!e.used && !free_entry) free_entry = &e;
    }
    if (!free_entry || code.size() >= sizeof free_entry->code) return;
    std::memcpy(free_entry->code, code.data(), code.size());
    free_entry->code[code.size()] = 0;
    free_entry->meaning = m;
    free_entry->used = true;
}

bool pressed_browser_keys::release(std::string_view code, key_meaning* m) {
    for (entry& e : entries_) {
        if (e.used && code == e.code) {
            *m = e.meaning;
            e = entry{};
            return true;
        }
    }
    return false;
}

bool pressed_browser_keys::take_any(key_meaning* m) {
    for (entry& e : entries_) {
        if (e.used) {
            *m = e.meaning;
            e = entry{};
            return true;
        }
    }
    return false;
}
