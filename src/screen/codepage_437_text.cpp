#include "screen/codepage_437_text.h"

#include "screen/codepage_437.h"

#include <algorithm>
#include <array>

namespace {

struct unicode_code {
    char32_t unicode;
    uint8_t code;
};

// Characters drawn with a code page 437 glyph that the standard mapping
// gives to another character of the same look.
constexpr unicode_code aliases[] = {
    {0x00A0, 255}, // no-break space
    {0x03B2, 225}, // Greek small beta: the sharp s glyph serves both
    {0x03BC, 230}, // Greek small mu: the micro sign
    {0x2126, 234}, // ohm sign: capital omega
    {0x2205, 237}, // empty set: small phi
};

// Every code page 437 code by its Unicode character, sorted for lookup.
// Codes 0 and 255 are drawn blank and share U+0020 with the space, which
// keeps 32.
struct reverse_table {
    std::array<unicode_code, 256 + std::size(aliases)> entries{};
    size_t count = 0;
    constexpr reverse_table() {
        for (int code = 1; code < 255; ++code)
            entries[count++] = {codepage_437_unicode[code], static_cast<uint8_t>(code)};
        for (const auto& a : aliases) entries[count++] = a;
        std::sort(
            entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
            [](const unicode_code& a, const unicode_code& b) { return a.unicode < b.unicode; });
    }
};
constexpr reverse_table by_unicode;

} // namespace

int32_t codepage_437_from_unicode(char32_t character) {
    const auto* first = by_unicode.entries.begin();
    const auto* last = first + by_unicode.count;
    const auto* found = std::lower_bound(
        first, last, character, [](const unicode_code& e, char32_t c) { return e.unicode < c; });
    if (found == last || found->unicode != character) return -1;
    return found->code;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_codepage_437_as_utf8(std::string& out, uint8_t code) {
    append_utf8(out, codepage_437_unicode[code]);
}

char32_t next_utf8_character(const char** position, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    unsigned char lead = *p;
    int length = lead < 0x80   ? 1
                 : lead < 0xC2 ? 0
                 : lead < 0xE0 ? 2
                 : lead < 0xF0 ? 3
                 : lead < 0xF5 ? 4
                               : 0;
    auto replace = [&] {
        *position += 1;
        return char32_t{0xFFFD};
    };
    if (length == 0) return replace();
    char32_t value = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
    for (int i = 1; i < length; ++i) {
        if (p + i >= e) return incomplete_utf8; // the rest may follow
        if ((p[i] & 0xC0) != 0x80) return replace();
        value = (value << 6) | (p[i] & 0x3F);
    }
    constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return replace();
    *position += length;
    return value;
}
