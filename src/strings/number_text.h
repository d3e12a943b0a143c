// Numbers to the text the program prints: a space before a non-negative
// number where a negative one has its "-", at most 7 significant digits for
// single precision (16 for double), no trailing zeros, no leading "0" before
// the point (".5"), and an exponent form (letter E for single, D for double
// precision) for large and small magnitudes.
//
// Each result is a new temporary main-buffer string (capacity 16 for single,
// 32 for double and extended precision, 4/6/11/20 for signed and 4/6/11/21 for
// unsigned integers) whose length is the text's. Non-finite values give
// " INF", "-INF" and " NAN". Program thread only (one scratch buffer).
#pragma once

#include "strings/string_store.h"

#include <cstdint>

string_descriptor* single_to_text(float x);

namespace number_text_detail {
// Builds the text of x from the C library's "% .6E" (single) or "% .15E" and
// "% .14E" (double) renderings, whether they carry two or three exponent
// digits. single_to_text and double_to_text pass their own library's
// renderings; tests pass both shapes to show that the result is the same.
string_descriptor* single_text_from_rendering(float x, const char* rendering);
string_descriptor* double_text_from_rendering(double x, const char* rendering15,
                                              const char* rendering14);
} // namespace number_text_detail

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
string_descriptor* double_to_text(double x);
// Rounded to double precision first.
string_descriptor* extended_to_text(long double x);
string_descriptor* int8_to_text(int8_t x);
string_descriptor* int16_to_text(int16_t x);
string_descriptor* int32_to_text(int32_t x);
string_descriptor* int64_to_text(int64_t x);
string_descriptor* uint8_to_text(uint8_t x);
string_descriptor* uint16_to_text(uint16_t x);
string_descriptor* uint32_to_text(uint32_t x);
string_descriptor* uint64_to_text(uint64_t x);
// ---- end of the surface the dialogue does not call -----------------------
