/*
 * Checks the conversion between Unicode characters and code page 437 in both directions, and the
 * UTF-8 reader that goes with it. Lookup from a character gives a code or -1, and writing a code
 * appends its character as UTF-8. The reader takes a pointer it can advance and the end of the
 * input, so each row checks both the character returned and the bytes consumed.
 */
#include "screen/codepage_437_text.h"

#include "screen/codepage_437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(codepage_437_text, characters_find_their_codes) {
    struct row {
        char32_t character;
        int32_t code;
    };
    // Several characters may share a code: ß and β both give 225, and the Greek mu and the micro
    // sign both give 230. Control characters give -1 even though codes such as 1 and 13 exist,
    // because those codes stand for drawn symbols.
    const row rows[] = {
        {U'A', 65},   {U' ', 32},   {U'~', 126},   {U'é', 130},   {U'ß', 225},
        {U'ñ', 164},  {U'Ç', 128},  {U'α', 224},   {U'½', 171},   {U'█', 219},
        {U'☺', 1},    {U'♪', 13},   {U'⌂', 127},   {0x00A0, 255}, {U'β', 225},
        {U'μ', 230},  {U'µ', 230},  {0x2126, 234}, {U'€', -1},    {U'ő', -1},
        {0x0001, -1}, {0x000D, -1}, {0x007F, -1},  {0x0085, -1},  {0x1F600, -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(codepage_437_from_unicode(r.character), r.code)
            << "U+" << std::hex << static_cast<uint32_t>(r.character);
}

// Also proves that codes 1 to 254 have distinct characters, as a shared one could return only one
// of its codes. Code 0 cannot come back: it is written as a space, and a space finds 32.
TEST(codepage_437_text, every_code_but_the_blank_drawn_ones_comes_back_from_its_character) {
    for (int code = 1; code < 255; ++code)
        EXPECT_EQ(codepage_437_from_unicode(codepage_437_unicode[code]), code) << code;
}

TEST(codepage_437_text, codes_are_written_as_utf8) {
    struct row {
        uint8_t code;
        const char* utf8;
    };
    const row rows[] = {{'7', "7"}, {130, "é"}, {225, "ß"}, {0, " "},
                        {255, " "}, {1, "☺"},   {196, "─"}, {127, "⌂"}};
    for (const auto& r : rows) {
        // Fresh for each row, since the function appends to what is there.
        std::string out;
        append_codepage_437_as_utf8(out, r.code);
        EXPECT_EQ(out, r.utf8) << static_cast<int>(r.code);
    }
}

TEST(codepage_437_text, utf8_is_read_one_character_at_a_time) {
    struct row {
        std::string bytes;
        char32_t character;
        int length; // bytes consumed; 0 for an incomplete sequence
    };
    // An incomplete sequence leaves the pointer where it was, so a caller can retry once more
    // bytes have arrived. A malformed one consumes a single byte and gives U+FFFD: after \xC3 in
    // the row cut by an ASCII byte, the parenthesis is still there to be read next.
    const row rows[] = {
        {"a", U'a', 1},
        {"\xC3\xA9", U'é', 2},
        {"\xE2\x82\xAC", U'€', 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC3", incomplete_utf8, 0}, // the rest in the next piece
        {"\xE2\x82", incomplete_utf8, 0},
        {"\x80", 0xFFFD, 1},             // a stray continuation byte
        {"\xC0\xAF", 0xFFFD, 1},         // overlong
        {"\xE0\x80\xAF", 0xFFFD, 1},     // overlong
        {"\xED\xA0\x80", 0xFFFD, 1},     // a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1}, // above U+10FFFF
        {"\xC3(", 0xFFFD, 1},            // cut by an ASCII byte
        {"\xFF", 0xFFFD, 1},
    };
    for (const auto& r : rows) {
        const char* p = r.bytes.data();
        char32_t c = next_utf8_character(&p, r.bytes.data() + r.bytes.size());
        EXPECT_EQ(c, r.character) << r.bytes;
        EXPECT_EQ(p - r.bytes.data(), r.length) << r.bytes;
    }
}

} // namespace
