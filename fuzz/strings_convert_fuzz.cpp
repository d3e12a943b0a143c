// convert_field of every kind on arbitrary text, against a reference written
// straight from the conversion rules:
// - no crash, and the text itself is never changed;
// - accepted or refused exactly as the reference decides (syntax, digit
//   counts, range and precision limits, prefixed forms);
// - an accepted decimal text has the value of the C library's correctly
//   rounded conversion of the same text ("D" read as "E"; extended variables
//   through binary64), an accepted integer text its exact value, a prefixed
//   text the value of its digits;
// - a refused text leaves an integer variable untouched and a floating-point
//   variable at 0; kinds with bit 24 never write.
#include "fuzz_common.h"
#include "strings/text_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// --- prefixed numbers ----------------------------------------------------------

struct prefixed {
    int form = 0; // 0 none, 1 hexadecimal, 2 octal
    // Form 0 also stands for a malformed prefix; the text then falls to the decimal rules, which
    // refuse the "&".
    uint64_t value = 0;
};

prefixed reference_prefixed(const std::string& t) {
    // An empty text counts as form 1 with value 0, as do a lone "&" and a bare "&H", so these pass
    // as zero without reaching the decimal rules.
    if (t.empty()) return {1, 0};
    if (t[0] != '&') return {};
    if (t.size() == 1) return {1, 0};
    prefixed r;
    if (t[1] == 'H' || t[1] == 'h') {
        // Two prefix characters plus 16 digits fill exactly 64 bits, so the multiplication by 16
        // below cannot lose bits.
        if (t.size() > 18) return {};
        r.form = 1;
        for (size_t i = 2; i < t.size(); ++i) {
            char c = t[i];
            int d = digit(c)               ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
            if (d < 0) return {};
            r.value = r.value * 16 + static_cast<uint64_t>(d);
        }
        return r;
    }
    if (t[1] == 'O' || t[1] == 'o') {
        if (t.size() > 24) return {};
        // 22 octal digits could hold 66 bits. A first digit of 0 or 1 keeps the value within 64:
        // "&O1" followed by 21 sevens is 2^64 - 1, and a first digit of 2 would wrap.
        if (t.size() == 24 && t[2] != '0' && t[2] != '1') return {};
        r.form = 2;
        for (size_t i = 2; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '7') return {};
            r.value = r.value * 8 + static_cast<uint64_t>(t[i] - '0');
        }
        return r;
    }
    return {};
}

// --- floating-point acceptance ---------------------------------------------------

struct float_limits {
    // Positions belong to a number written as 0.ddd times 10^p. For single precision 3.402823E38
    // has p = 1 + 38 = 39, and 1.401298E-45 has p = 1 - 45 = -44. The digit strings matter only
    // when p equals its limit.
    int leading_zeros, max_position;
    const char* max_digits;
    int precision, min_position;
    const char* min_digits;
};
constexpr float_limits single_limits{43, 39, "3402823", 8, -44, "1401298"};
constexpr float_limits double_limits{322, 309, "17976931", 16, -323, "4940656"};

// -1 at the first smaller digit, 1 at the first greater, 0 when the first
// min(n, length of digits) are all equal.
int compare(const std::string& significant, const char* digits) {
    // Cutting to the shorter length lets a short text match a limit: "34" against "3402823" gives
    // 0, so 3.4E38 passes, while "35" gives 1.
    size_t n = std::min(significant.size(), std::strlen(digits));
    for (size_t i = 0; i < n; ++i) {
        if (significant[i] < digits[i]) return -1;
        if (significant[i] > digits[i]) return 1;
    }
    return 0;
}

// A decimal (not prefixed) text for a floating-point kind of the given size.
bool reference_float_accepts(const std::string& t, uint32_t bits) {
    // One left-to-right scan counts digits and collects the significant ones, moving from integer
    // part to fraction to exponent; the range and precision checks then work on those counts,
    // without converting the number.
    if (t.empty()) return true;
    size_t i = 0, n = t.size();
    if (t[0] == '-') {
        if (n == 1) return true;
        i = 1;
    }
    const size_t number_start = i;
    int integer_digits = 0, fraction_digits = 0, leading_fraction_zeros = 0;
    bool fraction_all_zero = true;
    std::string significant, fraction;
    long long exponent = 0;
    bool negative_exponent = false;
    auto exponent_letter = [](char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; };

    enum { integer_part, fraction_part, exponent_part, checks } step = integer_part;
    if (t[i] == '0') {
        // A leading zero must stand alone or precede the point, so "05" and "0E1" are refused. It
        // is not counted as an integer digit, which gives "0.5" and ".5" the same counts.
        if (i + 1 == n) return true;
        if (t[i + 1] != '.') return false;
        ++i;
        step = fraction_part;
    }
    if (step == integer_part) {
        for (; i < n; ++i) {
            char c = t[i];
            if (digit(c)) {
                ++integer_digits;
                significant += c;
            } else if (c == '.') {
                step = fraction_part;
                break;
            } else if (exponent_letter(c)) {
                if (i == number_start) return false;
                step = exponent_part;
                break;
            } else {
                return false;
            }
        }
        if (i == n) step = checks;
    }
    if (step == fraction_part) { // t[i] is the "."
        ++i;
        step = checks;
        for (; i < n; ++i) {
            char c = t[i];
            if (exponent_letter(c)) {
                // An exponent needs a digit before it and a nonzero value so far: "1.E5" and
                // "0.0E5" are refused, "1.0E5" goes on.
                if (significant.empty() || t[i - 1] == '.') return false;
                step = exponent_part;
                break;
            }
            if (!digit(c)) return false;
            ++fraction_digits;
            fraction += c;
            // The flag must be cleared before zeros are counted, or the first nonzero digit would
            // count as one. "0.0012" gives two leading zeros and significant "12"; after integer
            // digits zeros are kept, so "1.05" gives "105".
            if (c != '0') fraction_all_zero = false;
            if (fraction_all_zero) ++leading_fraction_zeros;
            if (!significant.empty() || c != '0') significant += c;
        }
    }
    if (step == exponent_part) { // t[i] is the letter
        if (bits == 32 && (t[i] == 'D' || t[i] == 'd')) return false;
        ++i;
        if (i < n && (t[i] == '-' || t[i] == '+')) {
            negative_exponent = t[i] == '-';
            ++i;
        }
        // A single "0" is a valid exponent but "05" is not. An exponent without digits, as in "1E"
        // or "1E-", stays 0 and is accepted.
        if (i < n && t[i] == '0' && i + 1 < n) return false;
        for (; i < n; ++i) {
            if (!digit(t[i])) return false;
            // The cap prevents overflow on long digit runs, and a capped exponent is still far
            // outside both ranges.
            exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000000LL);
        }
    }

    if (bits != 32 && bits != 64) return true; // extended: no range checks
    const float_limits& l = bits == 32 ? single_limits : double_limits;
    if (negative_exponent) exponent = -exponent;
    // A fraction of just "0" counts as no fraction, so "123456789.0" avoids the digit limit that
    // refuses "123456789.5" in single precision.
    if (fraction_digits == 1 && fraction == "0") fraction_digits = leading_fraction_zeros = 0;
    // This precedes the zero test, so a single-precision zero written with 44 fraction zeros is
    // refused.
    if (leading_fraction_zeros > l.leading_zeros) return false;
    if (integer_digits == 0 && fraction_all_zero) return true;
    // "123.4E2" gives 3 + 2 = 5 and "0.00123" gives -2.
    long long p = integer_digits ? integer_digits : -leading_fraction_zeros;
    p += exponent;
    if (p > l.max_position) return false;
    if (p == l.max_position && compare(significant, l.max_digits) > 0) return false;
    // The digit limit applies only with a fraction: in single precision "1234567890" passes,
    // "1234567.89" has nine digits and fails. Leading fraction zeros are free, so "0.0012345678"
    // passes with eight.
    if (fraction_digits != 0) {
        if (integer_digits ? integer_digits + fraction_digits > l.precision
                           : fraction_digits - leading_fraction_zeros > l.precision)
            return false;
    }
    if (p < l.min_position) return false;
    // For single precision "1E-45" sits at the minimum position and matches on its one digit;
    // "1.3E-45" is smaller at the second digit and is refused.
    if (p == l.min_position && compare(significant, l.min_digits) < 0) return false;
    return true;
}

// --- integer acceptance -----------------------------------------------------------

struct integer_result {
    bool accepted;
    uint64_t value; // the stored bits
};

integer_result reference_integer(const std::string& t, uint32_t kind) {
    uint32_t bits = kind & variable_kind::size_mask;
    bool is_unsigned = (kind & variable_kind::unsigned_integer) != 0;
    if (t.empty()) return {true, 0};
    prefixed pre = reference_prefixed(t);
    if (bits > 32) {
        // The prefixed value is taken as raw bits even for a signed kind, so sixteen F digits
        // store -1.
        if (pre.form) return {true, pre.value};
    } else if (pre.form) {
        uint64_t u = (uint64_t{1} << bits) - 1;
        // A lone "&" has length 1, where subtracting 2 would wrap around.
        size_t digits = t.size() >= 2 ? t.size() - 2 : 0;
        // Digits are limited as well as value: 8 bits allow two hexadecimal or three octal digits,
        // so "&H0FF" is refused although 255 fits.
        size_t limit = pre.form == 1 ? (bits + 3) / 4 : (bits + 2) / 3;
        if (pre.value > u || digits > limit) return {false, 0};
        return {true, pre.value & u};
    }
    size_t i = 0;
    bool negative = false;
    // For unsigned kinds the "-" stays in the number and fails the digit test.
    if (!is_unsigned && t[0] == '-') {
        if (t.size() == 1) return {true, 0};
        negative = true;
        i = 1;
    }
    std::string number = t.substr(i);
    if (number[0] == '0' && number.size() > 1) return {false, 0};
    for (char c : number)
        if (!digit(c)) return {false, 0};
    if (bits > 32) {
        const char* limit = is_unsigned ? "18446744073709551615"
                            : negative  ? "9223372036854775808"
                                        : "9223372036854775807";
        if (number.size() > std::strlen(limit)) return {false, 0};
        // With equal lengths and digits only, string order equals numeric order. Testing this
        // first also keeps std::stoull below from throwing.
        if (number.size() == std::strlen(limit) && number > limit) return {false, 0};
    } else {
        uint64_t limit = is_unsigned ? (uint64_t{1} << bits) - 1
                         : negative  ? uint64_t{1} << (bits - 1)
                                     : (uint64_t{1} << (bits - 1)) - 1;
        // Ten digits are enough for 4294967295 and can never overflow std::stoull.
        if (number.size() > 10) return {false, 0};
        if (std::stoull(number) > limit) return {false, 0};
    }
    uint64_t magnitude = std::stoull(number);
    // Unsigned subtraction yields the two's complement bits; the mask then trims them to the
    // kind's width, so -5 as int16 becomes 0xFFFB.
    uint64_t value = negative ? uint64_t{0} - magnitude : magnitude;
    if (bits <= 32) value &= (uint64_t{1} << bits) - 1;
    return {true, value};
}

// The value of a prefixed form added in steps of 2^63 - 1, in precision T.
template <typename T> T prefixed_value(uint64_t v) {
    // The parts are rounded separately, so the sum can differ from a direct cast. In double,
    // 0x8000000000000400 becomes 2^63 + 1025, which rounds to 2^63 + 2048, while a direct cast
    // gives 2^63.
    constexpr uint64_t step = 0x7FFFFFFFFFFFFFFF;
    T sum = 0;
    while (v > step) {
        sum += static_cast<T>(step);
        v -= step;
    }
    return sum + static_cast<T>(v);
}

} // namespace

// The first byte picks the kind and the rest is the text. The prefix parser is checked first,
// because its reference result also decides how floating-point values are judged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t kind = fuzz_numeric_kinds[data[0] % std::size(fuzz_numeric_kinds)];
    const uint8_t* text = data + 1;
    auto n = static_cast<int32_t>(std::min<size_t>(size - 1, 255));
    const std::string original(reinterpret_cast<const char*>(text), static_cast<size_t>(n));

    prefixed_number parsed = parse_prefixed_number(text, n);
    prefixed expected_prefix = reference_prefixed(original);
    FUZZ_CHECK(parsed.form == expected_prefix.form);
    if (parsed.form) FUZZ_CHECK(parsed.value == expected_prefix.value);

    alignas(16) uint8_t variable[16];
    // The fill pattern reveals which bytes convert_field wrote, including any past the variable's
    // own size.
    std::memset(variable, 0x5A, sizeof variable);
    int32_t accepted = convert_field(text, n, kind, variable);
    FUZZ_CHECK(accepted == 0 || accepted == 1);
    FUZZ_CHECK(std::memcmp(text, original.data(), original.size()) == 0);

    if (kind & variable_kind::floating_point) {
        uint32_t bits = kind & variable_kind::size_mask;
        size_t bytes = bits == 32 ? 4 : bits == 64 ? 8 : 10;
        for (size_t i = bytes; i < sizeof variable; ++i) FUZZ_CHECK(variable[i] == 0x5A);
        // Floating-point kinds take any prefixed form, without a limit on digits or range.
        bool expected = expected_prefix.form != 0 || reference_float_accepts(original, bits);
        // Printed before the check, since a failed check reports only its condition and not the
        // input.
        if (expected != (accepted == 1))
            std::fprintf(stderr, "kind %#x, text \"%s\": accepted %d\n", kind, original.c_str(),
                         accepted);
        FUZZ_CHECK(expected == (accepted == 1));
        if (!accepted) {
            uint8_t zero[10] = {};
            long double z = 0;
            // Ten bytes are the x87 value itself; the rest of a long double is padding with no
            // defined content.
            std::memcpy(zero, &z, 10);
            FUZZ_CHECK(std::memcmp(variable, zero, bytes) == 0);
            return 0;
        }
        // The library does not read "D" as an exponent letter. Hexadecimal digits change here too,
        // but prefixed texts use the parsed value instead.
        std::string edited = original;
        std::replace(edited.begin(), edited.end(), 'D', 'E');
        std::replace(edited.begin(), edited.end(), 'd', 'e');
        if (bits == 32) {
            float v;
            std::memcpy(&v, variable, 4);
            float e = expected_prefix.form ? prefixed_value<float>(expected_prefix.value)
                                           : std::strtof(edited.c_str(), nullptr);
            FUZZ_CHECK(v == e); // "-0" gives +0 (the variable keeps its 0), the library -0
        } else if (bits == 64) {
            double v;
            std::memcpy(&v, variable, 8);
            double e = expected_prefix.form ? prefixed_value<double>(expected_prefix.value)
                                            : std::strtod(edited.c_str(), nullptr);
            FUZZ_CHECK(v == e);
        } else {
            long double v = 0;
            std::memcpy(&v, variable, 10);
            if (expected_prefix.form) {
                // Added in the variable's own precision (or through binary64).
                FUZZ_CHECK(
                    v == prefixed_value<long double>(expected_prefix.value) ||
                    v == static_cast<long double>(prefixed_value<double>(expected_prefix.value)));
            } else {
                // Extended kinds have no range check, so "1E999" is accepted and must hold the
                // infinity that strtod returns.
                long double e = std::strtod(edited.c_str(), nullptr);
                FUZZ_CHECK(v == e);
            }
        }
        return 0;
    }

    uint32_t bits = kind & variable_kind::size_mask;
    size_t bytes = bits > 32 ? 8 : bits / 8;
    integer_result expected = reference_integer(original, kind);
    if (expected.accepted != (accepted == 1))
        std::fprintf(stderr, "kind %#x, text \"%s\": accepted %d\n", kind, original.c_str(),
                     accepted);
    FUZZ_CHECK(expected.accepted == (accepted == 1));
    // Kinds with untouched storage still had their acceptance checked above; here all 16 bytes
    // must keep the pattern.
    if (!accepted || (kind & variable_kind::storage_untouched)) {
        for (uint8_t b : variable) FUZZ_CHECK(b == 0x5A);
        return 0;
    }
    for (size_t i = bytes; i < sizeof variable; ++i) FUZZ_CHECK(variable[i] == 0x5A);
    // Starting from zero leaves the upper bytes clear, matching the reference value masked to the
    // kind's width.
    uint64_t stored = 0;
    std::memcpy(&stored, variable, bytes);
    FUZZ_CHECK(stored == expected.value);
    return 0;
}
