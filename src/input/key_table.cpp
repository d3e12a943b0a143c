// The key table: what each key types with no modifier, with Shift, Ctrl or
// Alt, and (keypad) with Num Lock. Values follow the IBM PC BIOS keyboard
// conventions for a US layout: characters keep their code, extended keys are
// BIOS code * 256, and Alt+letter is the letter key's scan code * 256.
#include "input/keyboard.h"

#include <array>

namespace {

struct character_keys {
    uint8_t plain, shifted; // the two characters of one key
    uint8_t scan;
    uint16_t ctrl, alt;
};

// Non-letter character keys. Both characters of a key type themselves in the
// normal and Shift columns (Shift+Tab is the one exception, set below).
constexpr character_keys character_key_list[] = {
    {27, 27, 1, 27, 0},          {'1', '!', 2, 0, 0x7800},   {'2', '@', 3, 0x0300, 0x7900},
    {'3', '#', 4, 0, 0x7A00},    {'4', '$', 5, 0, 0x7B00},   {'5', '%', 6, 0, 0x7C00},
    {'6', '^', 7, 30, 0x7D00},   {'7', '&', 8, 0, 0x7E00},   {'8', '*', 9, 0, 0x7F00},
    {'9', '(', 10, 0, 0x8000},   {'0', ')', 11, 0, 0x8100},  {'-', '_', 12, 31, 0x8200},
    {'=', '+', 13, 0, 0x8300},   {8, 8, 14, 127, 0x0E00},    {9, 9, 15, 0x9400, 0},
    {'[', '{', 26, 27, 0x1A00},  {']', '}', 27, 29, 0x1B00}, {13, 13, 28, 10, 0},
    {';', ':', 39, 0, 0x2700},   {'\'', '"', 40, 0, 0x2800}, {'`', '~', 41, 0, 0x2900},
    {'\\', '|', 43, 28, 0x2B00}, {',', '<', 51, 0, 0x3300},  {'.', '>', 52, 0, 0x3400},
    {'/', '?', 53, 0, 0x3500},   {' ', ' ', 57, 32, 0},
};

// US-layout scan codes of the letter keys a-z.
constexpr uint8_t letter_scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct extended_key {
    uint8_t code; // row 256 + code
    uint8_t scan;
    uint16_t normal, shift, ctrl, alt;
};

constexpr extended_key extended_key_list[] = {
    {71, 71, 0x4700, 0x4700, 0x7700, 0x9700},   // Home
    {72, 72, 0x4800, 0x4800, 0x8D00, 0x9800},   // Up
    {73, 73, 0x4900, 0x4900, 0x8400, 0x9900},   // PgUp
    {75, 75, 0x4B00, 0x4B00, 0x7300, 0x9B00},   // Left
    {77, 77, 0x4D00, 0x4D00, 0x7400, 0x9D00},   // Right
    {79, 79, 0x4F00, 0x4F00, 0x7500, 0x9F00},   // End
    {80, 80, 0x5000, 0x5000, 0x9100, 0xA000},   // Down
    {81, 81, 0x5100, 0x5100, 0x7600, 0xA100},   // PgDn
    {82, 82, 0x5200, 0x5200, 0x9200, 0xA200},   // Insert
    {83, 83, 0x5300, 0x5300, 0x9300, 0xA300},   // Delete
    {0x85, 87, 0x8500, 0x8500, 0x8900, 0x8B00}, // F11: indexed by its BIOS code
    {0x86, 88, 0x8600, 0x8600, 0x8A00, 0x8C00}, // F12
};

struct keypad_key {
    uint8_t scan;
    uint16_t normal, shift, ctrl, alt, numlock_digit, numlock_digit_shift;
};

// Rows 512 + n: 0-9 the digits, 10 ".", 11 "/", 12 "*", 13 "-", 14 "+", 15 Enter.
constexpr keypad_key keypad_key_list[16] = {
    {82, 0x5200, 48, 0x9200, 0, 48, 0x5200}, {79, 0x4F00, 49, 0x7500, 0, 49, 0x4F00},
    {80, 0x5000, 50, 0x9100, 0, 50, 0x5000}, {81, 0x5100, 51, 0x7600, 0, 51, 0x5100},
    {75, 0x4B00, 52, 0x7300, 0, 52, 0x4B00}, {76, 0x4C00, 53, 0x8F00, 0, 53, 0x4C00},
    {77, 0x4D00, 54, 0x7400, 0, 54, 0x4D00}, {71, 0x4700, 55, 0x7700, 0, 55, 0x4700},
    {72, 0x4800, 56, 0x8D00, 0, 56, 0x4800}, {73, 0x4900, 57, 0x8400, 0, 57, 0x4900},
    {83, 0x5300, 46, 0x9300, 0, 46, 0x5300}, {53, 47, 47, 0x9500, 0xA400, 47, 47},
    {55, 42, 42, 0x9600, 0x3700, 42, 42},    {74, 45, 45, 0x8E00, 0x4A00, 45, 45},
    {78, 43, 43, 0x9000, 0x4E00, 43, 43},    {28, 13, 13, 10, 0xA600, 13, 13},
};

constexpr key_table_row make_row(uint8_t scan, uint16_t normal, uint16_t shift, uint16_t ctrl,
                                 uint16_t alt, uint16_t digit = 0, uint16_t digit_shift = 0) {
    key_table_row r{};
    r.scan = scan;
    r.value[column_normal] = normal;
    r.value[column_shift] = shift;
    r.value[column_ctrl] = ctrl;
    r.value[column_alt] = alt;
    r.value[column_numlock_digit] = digit;
    r.value[column_numlock_digit_shift] = digit_shift;
    return r;
}

constexpr std::array<key_table_row, key_table_rows> build_key_table() {
    std::array<key_table_row, key_table_rows> t{};
    for (const auto& k : character_key_list) {
        t[k.plain] = make_row(k.scan, k.plain, k.plain, k.ctrl, k.alt);
        t[k.shifted] = make_row(k.scan, k.shifted, k.shifted, k.ctrl, k.alt);
    }
    t[9].value[column_shift] = 0x0F00; // Shift+Tab
    for (int i = 0; i < 26; ++i) {
        uint8_t scan = letter_scan[i];
        uint16_t ctrl = static_cast<uint16_t>(i + 1);
        uint16_t alt = static_cast<uint16_t>(scan * 256);
        uint8_t lower = static_cast<uint8_t>('a' + i), upper = static_cast<uint8_t>('A' + i);
        t[lower] = make_row(scan, lower, lower, ctrl, alt);
        t[upper] = make_row(scan, upper, upper, ctrl, alt);
    }
    for (int i = 0; i < 10; ++i) { // F1-F10
        uint8_t scan = static_cast<uint8_t>(59 + i);
        t[256 + scan] = make_row(
            scan, static_cast<uint16_t>(scan * 256), static_cast<uint16_t>(0x5400 + i * 0x100),
            static_cast<uint16_t>(0x5E00 + i * 0x100), static_cast<uint16_t>(0x6800 + i * 0x100));
    }
    for (const auto& k : extended_key_list)
        t[256 + k.code] = make_row(k.scan, k.normal, k.shift, k.ctrl, k.alt);
    for (size_t n = 0; n < 16; ++n) {
        const auto& k = keypad_key_list[n];
        t[512 + n] = make_row(k.scan, k.normal, k.shift, k.ctrl, k.alt, k.numlock_digit,
                              k.numlock_digit_shift);
    }
    return t;
}

} // namespace

const std::array<key_table_row, key_table_rows> key_table = build_key_table();
