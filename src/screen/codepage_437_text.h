// Text between Unicode (UTF-8) and code page 437: what typed, pasted and
// copied characters become. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The code page 437 code of a Unicode character, or -1 when the code page
// lacks it. Space is 32 (not the blank-drawn 0 or 255); the no-break space is
// 255; the control-code pictures (U+263A is 1, U+2302 is 127) give their
// codes; Greek beta and mu, the ohm sign and the empty set give the codes
// whose glyphs are drawn for them (225, 230, 234, 237). Other control
// characters have no code.
int32_t codepage_437_from_unicode(char32_t character);

// Appends the UTF-8 form of what cell code shows (0 and 255 as a space).
void append_codepage_437_as_utf8(std::string& out, uint8_t code);
// The UTF-8 of one code point, appended.
void append_utf8(std::string& out, char32_t code_point);

// Reads one character of UTF-8 at *position (before end) and moves past it.
// A malformed or overlong sequence, a surrogate or a value above U+10FFFF
// reads as U+FFFD and moves past one byte; a sequence cut short by end reads
// as incomplete_utf8 and leaves *position where it was.
constexpr char32_t incomplete_utf8 = 0xFFFFFFFF;
char32_t next_utf8_character(const char** position, const char* end);
