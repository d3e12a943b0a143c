#include "strings/number_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The module's state: the scientific rendering of the value being converted.
// Program thread only.
struct number_text_record {
    char scratch[64] = {};
};
number_text_record number_text;

// Layout of a scientific rendering once its exponent has three digits.
struct scientific_layout {
    int capacity; // result capacity
    int digits;   // significant digits
    int letter;   // position of the exponent letter
    int max_fixed_exponent;
    int min_fixed_gap; // fixed form needs e - d >= this
    char exponent_letter;
};

constexpr scientific_layout single_layout{16, 7, 9, 6, -8, 'E'};
constexpr scientific_layout double_layout{32, 16, 18, 15, -17, 'D'};

// Copies rendering into out and gives its exponent three digits (libraries
// differ in printing two or three). Returns the length, or -1 when the
// rendering is not "sign digit . digits E sign exponent".
int three_digit_exponent(const char* rendering, char* out, size_t out_size) {
    size_t n = std::strlen(rendering);
    if (n + 2 > out_size) return -1;
    std::memcpy(out, rendering, n + 1);
    const char* letter = std::strchr(out, 'E');
    if (letter == nullptr || (letter[1] != '+' && letter[1] != '-')) return -1;
    size_t exponent_at = static_cast<size_t>(letter - out) + 2;
    size_t exponent_digits = n - exponent_at;
    if (exponent_digits == 2) {
        std::memmove(out + exponent_at + 1, out + exponent_at, 3); // two digits and the NUL
        out[exponent_at] = '0';
        ++n;
    } else if (exponent_digits != 3) {
        return -1;
    }
    return static_cast<int>(n);
}

string_descriptor* non_finite_text(double x, int capacity) {
    const char* text = std::isnan(x) ? " NAN" : (x < 0 ? "-INF" : " INF");
    string_descriptor* r = string_new(capacity, 1);
    std::memcpy(r->text, text, 4);
    r->length = 4;
    return r;
}

// S has the layout: 0 sign, 1 first digit, 2 ".", the other digits up to
// letter - 1, letter, letter + 1 exponent sign, three exponent digits.
string_descriptor* finish_text(double x, const char* s, const scientific_layout& f) {
    string_descriptor* r = string_new(f.capacity, 1);
    int d = f.digits;
    for (int i = f.letter - 1; i >= 1; --i) {
        if (s[i] == '0')
            --d;
        else if (s[i] != '.')
            break;
    }
    if (d == 0) {
        r->text[0] = ' ';
        r->text[1] = '0';
        r->length = 2;
        return r;
    }
    int e = (s[f.letter + 2] - '0') * 100 + (s[f.letter + 3] - '0') * 10 + (s[f.letter + 4] - '0');
    if (s[f.letter + 1] == '-') e = -e;
    auto* out = reinterpret_cast<char*>(r->text);
    if (e <= f.max_fixed_exponent && e - d >= f.min_fixed_gap) {
        int decimals = d - e - 1;
        if (decimals < 0) decimals = 0;
        // "% .7f" for single precision; double precision writes two digits
        // ("% .07f"), which printf reads alike.
        char format[8] = {'%', ' ', '.'};
        int at = 3;
        if (f.digits > 9) format[at++] = static_cast<char>('0' + decimals / 10);
        format[at++] = static_cast<char>('0' + decimals % 10);
        format[at++] = 'f';
        format[at] = '\0';
        // The NUL lands in the slack after the result's capacity.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = std::snprintf(out, static_cast<size_t>(f.capacity) + 1, format, x);
#pragma GCC diagnostic pop
        if (out[1] == '0') {
            std::memmove(out + 1, out + 2, static_cast<size_t>(n - 1));
            --n;
        }
        r->length = n;
        return r;
    }
    int n = 0;
    int last = d == 1 ? 1 : d + 1;
    for (int i = 0; i <= last; ++i) out[n++] = s[i];
    out[n++] = f.exponent_letter;
    out[n++] = s[f.letter + 1];
    int from = (e >= -99 && e <= 99) ? f.letter + 3 : f.letter + 2;
    for (int i = from; i <= f.letter + 4; ++i) out[n++] = s[i];
    r->length = n;
    return r;
}

template <typename T> string_descriptor* integer_text(const char* format, T value, int capacity) {
    string_descriptor* r = string_new(capacity, 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(reinterpret_cast<char*>(r->text), static_cast<size_t>(capacity) + 1,
                          format, value);
#pragma GCC diagnostic pop
    r->length = n < 0 ? 0 : (n > capacity ? capacity : n);
    return r;
}

} // namespace

namespace number_text_detail {

string_descriptor* single_text_from_rendering(float x, const char* rendering) {
    char* s = number_text.scratch;
    if (!std::isfinite(x) || three_digit_exponent(rendering, s, sizeof number_text.scratch) != 14)
        return non_finite_text(x, single_layout.capacity);
    return finish_text(x, s, single_layout);
}

string_descriptor* double_text_from_rendering(double x, const char* rendering15,
                                              const char* rendering14) {
    char* s = number_text.scratch;
    if (!std::isfinite(x) || three_digit_exponent(rendering15, s, sizeof number_text.scratch) != 23)
        return non_finite_text(x, double_layout.capacity);
    if (s[17] == '9') {
        // A 16th digit 9 is mostly the binary value's noise (0.1 + 0.2):
        // fifteen digits, and a "0" in the sixteenth place keeps the layout.
        if (three_digit_exponent(rendering14, s, sizeof number_text.scratch) != 22)
            return non_finite_text(x, double_layout.capacity);
        std::memmove(s + 18, s + 17, 6); // letter, sign, three digits, NUL
        s[17] = '0';
    }
    return finish_text(x, s, double_layout);
}

} // namespace number_text_detail

string_descriptor* single_to_text(float x) {
    char rendering[64];
    std::snprintf(rendering, sizeof rendering, "% .6E", static_cast<double>(x));
    return number_text_detail::single_text_from_rendering(x, rendering);
}

string_descriptor* double_to_text(double x) {
    char rendering15[64];
    std::snprintf(rendering15, sizeof rendering15, "% .15E", x);
    // Only needed when the sixteenth digit is 9; cheap enough to skip otherwise.
    char rendering14[64] = "";
    if (std::isfinite(x) && rendering15[17] == '9')
        std::snprintf(rendering14, sizeof rendering14, "% .14E", x);
    return number_text_detail::double_text_from_rendering(x, rendering15, rendering14);
}

string_descriptor* extended_to_text(long double x) {
    return double_to_text(static_cast<double>(x));
}

string_descriptor* int8_to_text(int8_t x) {
    return integer_text("% i", static_cast<int>(x), 4);
}
string_descriptor* int16_to_text(int16_t x) {
    return integer_text("% i", static_cast<int>(x), 6);
}
string_descriptor* int32_to_text(int32_t x) {
    return integer_text("% i", static_cast<int>(x), 11);
}
string_descriptor* int64_to_text(int64_t x) {
    return integer_text("% " PRIi64, x, 20);
}
string_descriptor* uint8_to_text(uint8_t x) {
    return integer_text(" %u", static_cast<unsigned>(x), 4);
}
string_descriptor* uint16_to_text(uint16_t x) {
    return integer_text(" %u", static_cast<unsigned>(x), 6);
}
string_descriptor* uint32_to_text(uint32_t x) {
    return integer_text(" %u", static_cast<unsigned>(x), 11);
}
string_descriptor* uint64_to_text(uint64_t x) {
    return integer_text(" %" PRIu64, x, 21);
}
