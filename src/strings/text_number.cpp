/*
 * Judges whether the text of a field is a number, or the start of one, for a given kind of
 * variable, and stores its value in that variable's format. convert_field picks the floating,
 * 64-bit or small-integer path from the kind bits. Each path takes empty text as zero, then tries
 * parse_prefixed_number, and only then scans decimal text. The floating path stores 0 before it
 * looks at the text, while the integer paths store once every check has passed. Apart from the C
 * locale object, made on first use, nothing is kept between calls.
 */
#include "strings/text_number.h"

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Limits of one floating-point precision: the accepted magnitudes and digits.
// Values from the binary32 and binary64 formats: 3.402823E+38 and
// 1.79769313D+308 are the largest finite values, 1.401298E-45 and
// 4.940656D-324 the smallest subnormals.
struct float_limits {
    int32_t max_leading_fraction_zeros; // L0
    // Positions count from the decimal point to the first significant digit, exponent included:
    // "123" is at 3, "0.5" at 0, "0.05" at -1.
    int32_t max_position;               // PMAX
    const char* max_digits;             // MAXDIGITS
    // The largest digit count allowed, tested only when the text has a fraction.
    int32_t precision;                  // PREC
    int32_t min_position;               // PMIN
    const char* min_digits;             // MINDIGITS
    bool d_exponent;                    // "D" and "d" allowed
};

constexpr float_limits single_limits{43, 39, "3402823", 8, -44, "1401298", false};
constexpr float_limits double_limits{322, 309, "17976931", 16, -323, "4940656", true};

enum class float_size { single, double_, extended };

float_size float_size_of(uint32_t kind) {
    uint32_t bits = kind & variable_kind::size_mask;
    if (bits == 64) return float_size::double_;
    if (bits == 256) return float_size::extended;
    return float_size::single;
}

// The decimal conversion must not depend on the process locale: a library
// that calls setlocale(LC_ALL, "") would otherwise make "," the point.
locale_t c_locale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Extended variables are stored in the 80-bit x87 format. Where long double
// is that format (x86) its first ten bytes are the variable; elsewhere (the
// web build's WebAssembly, whose long double is 128 bits wide) the value,
// which carries double precision only, is encoded into it.
void store_x87_extended(void* variable, long double value) {
#if LDBL_MANT_DIG == 64
    // sizeof value is larger than ten, and copying it whole would write padding past the variable.
    std::memcpy(variable, &value, 10);
#else
    const double d = static_cast<double>(value);
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    uint16_t sign_and_exponent = (bits >> 63) != 0 ? 0x8000 : 0;
    int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    uint64_t significand = 0; // with its integer bit, as x87 keeps it
    if (exponent == 0x7FF) {  // infinity or NaN
        sign_and_exponent |= 0x7FFF;
        significand = uint64_t{1} << 63 | fraction << 11;
    } else if (exponent != 0 || fraction != 0) {
        if (exponent == 0) { // subnormal in double, normal in x87
            // Moves the highest set bit up to bit 52, where a normal number's implied 1 belongs.
            // For the smallest subnormal, fraction 1, the shift is 52 and the exponent -51, which
            // the new bias turns into 15309.
            const int shift = __builtin_clzll(fraction) - 11;
            fraction <<= shift;
            exponent = 1 - shift;
        }
        sign_and_exponent |= static_cast<uint16_t>(exponent - 1023 + 16383);
        significand = uint64_t{1} << 63 | (fraction & ((uint64_t{1} << 52) - 1)) << 11;
    }
    std::memcpy(variable, &significand, 8);
    std::memcpy(static_cast<uint8_t*>(variable) + 8, &sign_and_exponent, 2);
#endif
}

void store_float(void* variable, float_size size, long double value) {
    switch (size) {
    case float_size::single: {
        auto v = static_cast<float>(value);
        std::memcpy(variable, &v, sizeof v);
        break;
    }
    case float_size::double_: {
        auto v = static_cast<double>(value);
        std::memcpy(variable, &v, sizeof v);
        break;
    }
    case float_size::extended: store_x87_extended(variable, value); break;
    }
}

bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
bool is_exponent_letter(uint8_t c) {
    return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// Compares the first min(n, digits' length) significant digits with digits:
// -1 at the first smaller digit, 1 at the first greater, 0 when all are equal.
int compare_digits(const char* significant, int32_t n, const char* digits) {
    for (int32_t i = 0; i < n && digits[i] != '\0'; ++i) {
        if (significant[i] < digits[i]) return -1;
        if (significant[i] > digits[i]) return 1;
    }
    return 0;
}

// Adds an unsigned 64-bit value to a floating variable in its own precision,
// in steps of at most 2^63 - 1 (the largest signed 64-bit integer).
long double prefixed_float_value(uint64_t v, float_size size) {
    constexpr uint64_t step = 0x7FFFFFFFFFFFFFFFull;
    long double sum = 0;
    auto add = [&](uint64_t part) {
        switch (size) {
        case float_size::single:
            sum = static_cast<float>(static_cast<float>(sum) + static_cast<float>(part));
            break;
        case float_size::double_:
            sum = static_cast<double>(static_cast<double>(sum) + static_cast<double>(part));
            break;
        case float_size::extended:
            // Extended variables carry double precision only.
            sum = static_cast<double>(static_cast<double>(sum) + static_cast<double>(part));
            break;
        }
    };
    // Runs at most twice: 2^64 - 1 takes two steps and leaves 1 for the last addition.
    while (v > step) {
        add(step);
        v -= step;
    }
    add(v);
    return sum;
}

// Scans the syntax and gathers digit counts, then tests the range from those counts and the
// leading digits, and only then lets the library convert. Extended variables have no limits entry,
// so for them the syntax alone decides.
int32_t convert_float(const uint8_t* text, int32_t n, uint32_t kind, void* variable) {
    float_size size = float_size_of(kind);
    // The early returns below rely on this 0, both the refusals and the accepted "", "-", "0" and
    // "-0".
    store_float(variable, size, 0);
    if (n == 0) return 1;
    // Keeps the writes to copy and significant inside their 257 bytes.
    if (n > 255) return 0;
    prefixed_number prefixed = parse_prefixed_number(text, n);
    if (prefixed.form != 0) {
        // Taken as unsigned, so "&HFFFF" gives 65535.
        store_float(variable, size, prefixed_float_value(prefixed.value, size));
        return 1;
    }

    const float_limits* limits = size == float_size::single
                                     ? &single_limits
                                     : (size == float_size::double_ ? &double_limits : nullptr);
    bool d_allowed = limits == nullptr || limits->d_exponent;

    // The field's copy, where an exponent "D" becomes "E" for the library.
    char copy[257];
    int32_t pos = 0;
    if (text[0] == '-') {
        if (n == 1) return 1;
        pos = 1;
    }
    const int32_t number_start = pos;

    int32_t integer_digits = 0;
    int32_t fraction_digits = 0;
    int32_t leading_fraction_zeros = 0;
    bool fraction_all_zero = true;
    bool single_fraction_zero = false;
    // The digits without point or leading zeros: "12.30" gives "1230" and "0.050" gives "50".
    char significant[257];
    int32_t significant_count = 0;
    int64_t exponent = 0;
    bool exponent_negative = false;

    enum class next { point, exponent_part, end } step = next::end;
    if (text[pos] == '0') {
        if (pos + 1 == n) return 1;
        // A leading 0 must be followed by the point, so "05" and "0E1" are refused. It is not
        // counted as an integer digit.
        if (text[pos + 1] != '.') return 0;
        ++pos;
        step = next::point;
    } else {
        for (; pos < n; ++pos) {
            uint8_t c = text[pos];
            if (is_digit(c)) {
                ++integer_digits;
                significant[significant_count++] = static_cast<char>(c);
            } else if (c == '.') {
                step = next::point;
                break;
            } else if (is_exponent_letter(c)) {
                if (pos == number_start) return 0;
                step = next::exponent_part;
                break;
            } else {
                return 0;
            }
        }
    }

    if (step == next::point) {
        int32_t point = pos;
        step = next::end;
        for (++pos; pos < n; ++pos) {
            uint8_t c = text[pos];
            if (is_exponent_letter(c)) {
                // Refuses a letter right after the point ("1.E5") and one after nothing but zeros
                // ("0.00E5").
                if (pos == point + 1 || significant_count == 0) return 0;
                step = next::exponent_part;
                break;
            }
            if (!is_digit(c)) return 0;
            ++fraction_digits;
            if (c != '0') fraction_all_zero = false;
            if (fraction_all_zero) ++leading_fraction_zeros;
            // Zeros count once a digit has been kept, so "1.05" gives "105" but "0.05" gives "5".
            if (significant_count > 0 || c != '0')
                significant[significant_count++] = static_cast<char>(c);
        }
        single_fraction_zero = fraction_digits == 1 && fraction_all_zero;
    }

    int32_t letter_at = -1;
    if (step == next::exponent_part) {
        uint8_t letter = text[pos];
        if ((letter == 'D' || letter == 'd') && !d_allowed) return 0;
        letter_at = pos;
        ++pos;
        // The text may end after the letter or the sign; the exponent is then 0.
        if (pos < n && (text[pos] == '-' || text[pos] == '+')) {
            exponent_negative = text[pos] == '-';
            ++pos;
        }
        if (pos < n && text[pos] == '0' && pos + 1 < n) return 0;
        for (; pos < n; ++pos) {
            if (!is_digit(text[pos])) return 0;
            // Taken exactly as far as it matters; any larger exponent is out
            // of every range.
            if (exponent < 1000000000) exponent = exponent * 10 + (text[pos] - '0');
        }
    }

    if (limits != nullptr) {
        if (exponent_negative) exponent = -exponent;
        // A lone ".0" does not count towards the precision: as single, "123456789.0" passes like
        // "123456789", while "123456789.00" has 11 digits and is refused.
        if (single_fraction_zero) {
            fraction_digits = 0;
            leading_fraction_zeros = 0;
        }
        // Comes before the test for zero, so a long run of zeros is refused even when no other
        // digit follows.
        if (leading_fraction_zeros > limits->max_leading_fraction_zeros) return 0;
        bool zero = integer_digits == 0 && significant_count == 0;
        if (!zero) {
            // "1.5E38" gives 1 + 38 = 39 and "0.05E3" gives -1 + 3 = 2.
            int64_t p = integer_digits != 0 ? integer_digits
                                            : -static_cast<int64_t>(leading_fraction_zeros);
            p += exponent;
            if (p > limits->max_position) return 0;
            // Only at the outermost position do the digits decide: "3.4E38" passes and "3.5E38" is
            // refused for single.
            if (p == limits->max_position &&
                compare_digits(significant, significant_count, limits->max_digits) > 0)
                return 0;
            if (fraction_digits != 0) {
                int32_t counted = integer_digits != 0 ? integer_digits + fraction_digits
                                                      : fraction_digits - leading_fraction_zeros;
                if (counted > limits->precision) return 0;
            }
            if (p < limits->min_position) return 0;
            // "1E-45" agrees with the one digit it has and passes; "1.3E-45" is refused, as 3 is
            // below 4.
            if (p == limits->min_position &&
                compare_digits(significant, significant_count, limits->min_digits) < 0)
                return 0;
        }
    }

    std::memcpy(copy, text, static_cast<size_t>(n));
    copy[n] = '\0';
    if (letter_at >= 0 && (copy[letter_at] == 'D' || copy[letter_at] == 'd')) copy[letter_at] = 'E';
    long double value;
    // Converted straight to float, since going through double would round twice. With the syntax
    // already checked no end pointer is needed: an unfinished "1E-" converts as 1.
    if (size == float_size::single)
        value = strtof_l(copy, nullptr, c_locale());
    else
        value = strtod_l(copy, nullptr, c_locale());
    store_float(variable, size, value);
    return 1;
}

// Writes the low bytes, lowest first, on any host and at any address. A negative number arrives as
// its 64-bit two's complement and is cut to size: -2 in two bytes is FE FF.
void store_integer(void* variable, uint32_t bytes, uint64_t value) {
    auto* out = static_cast<uint8_t*>(variable);
    for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Decimal digits after an optional "-": false when the text is refused.
// Leading zeros are refused ("0" and "-0" pass); the value saturates just past
// 2^64 - 1 so that every over-long number compares as too large.
struct decimal_integer {
    bool accepted;
    bool negative;
    // Once set, magnitude is no longer the number's value, so a caller must go by this flag or by
    // digit_count.
    bool overflow;
    uint64_t magnitude;
    int32_t digit_count;
};

// Needs at least one byte, which both callers ensure by handling empty text first.
decimal_integer scan_decimal(const uint8_t* text, int32_t n, bool signed_kind) {
    decimal_integer r{false, false, false, 0, 0};
    int32_t pos = 0;
    if (signed_kind && text[0] == '-') {
        r.negative = true;
        pos = 1;
        if (n == 1) {
            r.accepted = true;
            return r;
        }
    }
    if (text[pos] == '0' && pos + 1 < n) return r;
    for (; pos < n; ++pos) {
        if (!is_digit(text[pos])) return r;
        uint64_t digit = text[pos] - '0';
        // Tests before multiplying, since the product itself could wrap around.
        if (r.magnitude > (UINT64_MAX - digit) / 10)
            r.overflow = true;
        else
            r.magnitude = r.magnitude * 10 + digit;
        ++r.digit_count;
    }
    r.accepted = true;
    return r;
}

int32_t convert_small_integer(const uint8_t* text, int32_t n, uint32_t kind, void* variable) {
    uint32_t bits = kind & variable_kind::size_mask;
    if (bits == 0) bits = 32;
    bool is_unsigned = (kind & variable_kind::unsigned_integer) != 0;
    bool write = (kind & variable_kind::storage_untouched) == 0;
    uint32_t bytes = bits / 8;
    uint64_t u = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    // For 16 bits: up to 65535 unsigned, or 32767 and, after a "-", 32768 signed.
    uint64_t positive_max = is_unsigned ? u : (uint64_t{1} << (bits - 1)) - 1;
    uint64_t negative_max = is_unsigned ? 0 : uint64_t{1} << (bits - 1);

    if (n == 0) {
        if (write) store_integer(variable, bytes, 0);
        return 1;
    }
    prefixed_number prefixed = parse_prefixed_number(text, n);
    if (prefixed.form != 0) {
        int32_t digits_after = n > 2 ? n - 2 : 0;
        // As many digits as the size can need, leading zeros included: 16 bits allow 4 hexadecimal
        // or 6 octal digits, so "&H0FFFF" is refused although its value fits.
        int32_t allowed = prefixed.form == 1 ? static_cast<int32_t>((bits + 3) / 4)
                                             : static_cast<int32_t>((bits + 2) / 3);
        if (prefixed.value > u || digits_after > allowed) return 0;
        // All bits may be used even for a signed kind: "&HFFFF" stores -1 in 16 bits.
        if (write) store_integer(variable, bytes, prefixed.value & u);
        return 1;
    }
    decimal_integer d = scan_decimal(text, n, !is_unsigned);
    if (!d.accepted || d.overflow) return 0;
    if (d.magnitude > (d.negative ? negative_max : positive_max)) return 0;
    if (write) store_integer(variable, bytes, d.negative ? 0 - d.magnitude : d.magnitude);
    return 1;
}

int32_t convert_integer64(const uint8_t* text, int32_t n, uint32_t kind, void* variable) {
    bool is_unsigned = (kind & variable_kind::unsigned_integer) != 0;
    // The kind bit that keeps line input off the storage holds for every
    // integer size.
    bool write = (kind & variable_kind::storage_untouched) == 0;
    if (n == 0) {
        if (write) store_integer(variable, 8, 0);
        return 1;
    }
    prefixed_number prefixed = parse_prefixed_number(text, n);
    if (prefixed.form != 0) {
        // No range test is needed: parse_prefixed_number refuses what does not fit 64 bits.
        if (write) store_integer(variable, 8, prefixed.value);
        return 1;
    }
    decimal_integer d = scan_decimal(text, n, !is_unsigned);
    if (!d.accepted) return 0;
    // The digits are compared as text, so the overflow flag is not consulted: a number that sets
    // it is longer than the limit or greater in some digit.
    const char* limit = nullptr;
    int32_t limit_digits = 0;
    if (is_unsigned) {
        limit = "18446744073709551615";
        limit_digits = 20;
    } else {
        limit = d.negative ? "9223372036854775808" : "9223372036854775807";
        limit_digits = 19;
    }
    if (d.digit_count > limit_digits) return 0;
    if (d.digit_count == limit_digits) {
        const uint8_t* digits = text + (d.negative ? 1 : 0);
        // With equal lengths and no leading zeros, the first differing digit decides: for a signed
        // kind "9223372036854775808" is refused, but passes after a "-".
        for (int32_t i = 0; i < limit_digits; ++i) {
            if (digits[i] < static_cast<uint8_t>(limit[i])) break;
            if (digits[i] > static_cast<uint8_t>(limit[i])) return 0;
        }
    }
    if (write) store_integer(variable, 8, d.negative ? 0 - d.magnitude : d.magnitude);
    return 1;
}

} // namespace

// Form 0 leaves the text to the decimal scan, which refuses it at the "&"; that is how overlong or
// malformed prefixed text is turned down. Without digits, "&H" and "&O" give 0 and keep their
// form.
prefixed_number parse_prefixed_number(const uint8_t* text, int32_t n) {
    if (n <= 0) return {1, 0};
    if (text[0] != '&') return {0, 0};
    if (n == 1) return {1, 0};
    uint8_t kind = text[1];
    uint64_t value = 0;
    if (kind == 'H' || kind == 'h') {
        // Two prefix bytes and 16 digits, 64 bits in all.
        if (n > 18) return {0, 0};
        for (int32_t i = 2; i < n; ++i) {
            uint8_t c = text[i];
            uint64_t digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return {0, 0};
            value = value * 16 + digit;
        }
        return {1, value};
    }
    if (kind == 'O' || kind == 'o') {
        if (n > 24) return {0, 0};
        // 22 octal digits are 66 bits, so the first may only be 0 or 1: 1 + 21 * 3 = 64.
        if (n == 24 && text[2] != '0' && text[2] != '1') return {0, 0};
        for (int32_t i = 2; i < n; ++i) {
            uint8_t c = text[i];
            if (c < '0' || c > '7') return {0, 0};
            value = value * 8 + (c - '0');
        }
        return {2, value};
    }
    return {0, 0};
}

int32_t convert_field(const uint8_t* text, int32_t length, uint32_t kind, void* variable) {
    if (length < 0) length = 0;
    if (kind & variable_kind::string_variable) return 0;
    // Goes ahead of the length test, so an overlong floating field still has its variable set to
    // 0.
    if (kind & variable_kind::floating_point) return convert_float(text, length, kind, variable);
    // Fields are at most 255 bytes; a longer text is no field.
    if (length > 255) return 0;
    if ((kind & variable_kind::size_mask) > 32)
        return convert_integer64(text, length, kind, variable);
    return convert_small_integer(text, length, kind, variable);
}

int32_t convert_field(const string_descriptor* field, uint32_t kind, void* variable) {
    return convert_field(field->text, field->length, kind, variable);
}
