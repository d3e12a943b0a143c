// Text to number: decides whether the text typed so far in one field is
// acceptable for a variable of a given kind, and writes its value.
//
// Every prefix of a valid number is acceptable ("-", "1E", "1E-", "&H"), so
// line input can refuse a keystroke the moment the field stops being
// acceptable. After a refusal a floating-point variable holds 0 and an
// integer variable is untouched; line input then converts the shortened field
// again, which restores the value of the text accepted last.
#pragma once

#include "strings/string_store.h"

#include <cstdint>

// The 32-bit kind word of an input variable.
namespace variable_kind {
constexpr uint32_t string_variable = 0x40000000;
constexpr uint32_t floating_point = 0x20000000;
constexpr uint32_t unsigned_integer = 0x10000000;
// Integer kinds: line input neither clears nor sets the storage.
constexpr uint32_t storage_untouched = 0x1000000;
// Size in bits: integers 8/16/32/64 (1-32 handled alike); floating point 32
// (single), 64 (double), 256 (extended, stored as 80-bit x87 format).
constexpr uint32_t size_mask = 0x1FF;

constexpr uint32_t single_precision = floating_point | 32;    // 0x20000020
constexpr uint32_t double_precision = floating_point | 64;    // 0x20000040
constexpr uint32_t extended_precision = floating_point | 256; // 0x20000100
constexpr uint32_t int8 = 8, int16 = 16, int32 = 32, int64 = 64;
constexpr uint32_t uint8 = unsigned_integer | 8, uint16 = unsigned_integer | 16,
                   uint32 = unsigned_integer | 32, uint64 = unsigned_integer | 64;
} // namespace variable_kind

// 1 when text (length 0-255) is acceptable for the kind, else 0; see the
// header comment for what the variable holds. Integer storage is b / 8
// little-endian bytes; a floating-point size other than 64 and 256 is single
// precision; integer sizes above 32 are 64-bit. The string kind is not
// handled here (refused). The text itself is never changed: the "D" to "E"
// edit of an exponent letter happens in a copy.
int32_t convert_field(const uint8_t* text, int32_t length, uint32_t kind, void* variable);
int32_t convert_field(const string_descriptor* field, uint32_t kind, void* variable);

// form 0: not a prefixed number; 1: hexadecimal "&H..." (also a bare "&" and
// the empty text); 2: octal "&O...". value is set for forms 1 and 2.
struct prefixed_number {
    int32_t form;
    uint64_t value;
};
prefixed_number parse_prefixed_number(const uint8_t* text, int32_t length);
