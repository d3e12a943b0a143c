/*
 * Pins down how convert_field turns text into a numeric variable of a given kind: which texts it
 * accepts, with a result of 1, and what the variable holds after a 0. Tables for the kinds of
 * number go through the convert helper, which supplies pointer and length. A refused text sets a
 * floating variable to 0 but leaves an integer variable as it was. parse_prefixed_number, which
 * reads the & forms, is checked directly for its form and its 64-bit value.
 */
#include "strings/text_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Hands over a length, so the text is bounded by count and not by a terminator. The variable must
// point at storage at least as large as the kind implies.
int32_t convert(const std::string& text, uint32_t kind, void* variable) {
    return convert_field(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<int32_t>(text.size()), kind, variable);
}

struct single_case {
    const char* text;
    bool accepted;
    float value; // when accepted
};

TEST(convert_field_single, accepted_texts_and_values) {
    // Unfinished texts such as -, 1E and &H are accepted, with the missing part counting as 0.
    // Leading zeros are refused, in the exponent too, and E may not follow a bare point: 1.0E3
    // passes, 1.E3 does not. Limits apply to the value as written: 1.3E-45 would round to the
    // smallest float, but lies below 1.401298E-45 and is refused. Digits are limited once there is
    // a fraction: 123456789012 passes, 1.23456789 does not.
    const single_case cases[] = {
        {"", true, 0},
        {"-", true, 0},
        {".", true, 0},
        {"-.", true, 0},
        {"-0", true, 0},
        {"0", true, 0},
        {"0.", true, 0},
        {"12", true, 12},
        {"-3.5", true, -3.5f},
        {".25", true, 0.25f},
        {"0.5", true, 0.5f},
        {"1E3", true, 1000},
        {"1e3", true, 1000},
        {"1E-3", true, 0.001f},
        {"1E", true, 1},
        {"1E-", true, 1},
        {"1E+", true, 1},
        {"2.5E+2", true, 250},
        {"1E0", true, 1},
        {"1.0E3", true, 1000},
        {"3.402823E38", true, 3.402823E38f},
        {"1.401298E-45", true, 1.401298E-45f},
        {"1.2345678", true, 1.2345678f},
        {"12345678.0", true, 12345678.0f},
        {"123456789012", true, 123456789012.0f},
        // 43 leading fraction zeros at most, so the smallest magnitude needs
        // the exponent form.
        {".00000000000000000000000000000000000000000001401298", true, 1.401298E-44f},
        {".000000000000000000000000000000000000000000001401298", false, 0},
        {"&HFF", true, 255},
        {"&hff", true, 255},
        {"&O17", true, 15},
        {"&o17", true, 15},
        {"&", true, 0},
        {"&H", true, 0},
        {"&O", true, 0},
        {"&HFFFFFFFFFFFFFFFF", true, 18446744073709551615.0f},
        {"00", false, 0},
        {"01", false, 0},
        {"05.5", false, 0},
        {"+5", false, 0},
        {"1 2", false, 0},
        {"a", false, 0},
        {"1D3", false, 0},
        {"1.E3", false, 0},
        {"E5", false, 0},
        {"-E5", false, 0},
        {"0.0E3", false, 0},
        {".E3", false, 0},
        {"1E05", false, 0},
        {"1E+-5", false, 0},
        {"1E--5", false, 0},
        {"1.2.3", false, 0},
        {"3.402824E38", false, 0},
        {"4E38", false, 0},
        {"1E39", false, 0},
        {"1.3E-45", false, 0},
        {"1E-46", false, 0},
        {"1.23456789", false, 0},
        {"12345678.00", false, 0},
        {"&G", false, 0},
        {"&B101", false, 0},
        {"&H12345678901234567", false, 0},
        {"--1", false, 0},
        {"1-", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at 99 so that the 0 expected after a refusal must have been written by the call.
        float v = 99;
        int32_t r = convert(c.text, variable_kind::single_precision, &v);
        EXPECT_EQ(r, c.accepted ? 1 : 0) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(v, 0.0f) << "a refused text leaves 0: \"" << c.text << '"';
        }
    }
}

// Text that arrives one character at a time can be checked at each step only if its beginnings are
// valid too. The first entry passes through -, -12. and -12.5E- on its way.
TEST(convert_field_single, every_prefix_of_a_valid_number_is_accepted) {
    for (std::string text :
         {"-12.5E-3", "3.402823E38", "1.401298E-45", "&HFFFF", "&O777", "-0.0001"}) {
        // Runs up to and including size(), so both the empty text and the whole one are tried.
        for (size_t n = 0; n <= text.size(); ++n) {
            float v;
            EXPECT_EQ(convert(text.substr(0, n), variable_kind::single_precision, &v), 1)
                << text.substr(0, n);
        }
    }
}

// The C library's strtod does not take D as an exponent letter, so a conversion may need to
// exchange it. The caller's text must still hold the D afterwards.
TEST(convert_field_single, the_text_itself_is_never_edited) {
    std::string text = "1D5";
    double v = 0;
    EXPECT_EQ(convert(text, variable_kind::double_precision, &v), 1);
    EXPECT_EQ(v, 1e5);
    EXPECT_EQ(text, "1D5");
}

struct double_case {
    const char* text;
    bool accepted;
    double value;
};

TEST(convert_field_double, limits_and_exponent_letters) {
    // At the lower limit 4.9 agrees with the first two digits of 4.940656 and passes, while 4.8 is
    // below them and is refused, though rounding would bring it to the smallest double. At the
    // top, 1.7976932 is just over 1.7976931. With a fraction, 16 digits pass and 17 do not.
    const double_case cases[] = {
        {"1D3", true, 1000},
        {"1d-3", true, 0.001},
        {"2.5e2", true, 250},
        {"1.7976931D308", true, 1.7976931e308},
        {"1.797693134862315D308", true, 1.797693134862315e308},
        {"1.7976932D308", false, 0},
        {"1D309", false, 0},
        {"4.940656D-324", true, 4.940656e-324},
        {"4.9D-324", true, 4.9e-324}, // only the digits given are compared
        {"4.8D-324", false, 0},
        {"1D-324", false, 0},
        {"1.234567890123456", true, 1.234567890123456},
        {"1.2345678901234567", false, 0},
        {"12345678901234567890", true, 12345678901234567890.0},
        {"1E05", false, 0},
    };
    for (const auto& c : cases) {
        double v = 99;
        EXPECT_EQ(convert(c.text, variable_kind::double_precision, &v), c.accepted ? 1 : 0)
            << c.text;
        EXPECT_EQ(v, c.accepted ? c.value : 0.0) << c.text;
    }
}

TEST(convert_field_extended, no_range_checks_and_double_precision_values) {
    long double v = 5;
    // 1D400 is too large for binary64, through which the value goes, so it arrives as infinity and
    // is not refused. The 21-digit number below shows that the digit limit is absent as well,
    // while the rules of form remain: 00 is refused and leaves 0.
    EXPECT_EQ(convert("1D400", variable_kind::extended_precision, &v), 1);
    EXPECT_TRUE(std::isinf(v));
    EXPECT_EQ(convert("0.1", variable_kind::extended_precision, &v), 1);
    EXPECT_EQ(v, static_cast<long double>(0.1)); // through binary64
    EXPECT_EQ(convert("1.23456789012345678901", variable_kind::extended_precision, &v), 1);
    EXPECT_EQ(convert("00", variable_kind::extended_precision, &v), 0);
    EXPECT_EQ(v, 0.0L);
    // Only the 10 bytes of the x87 format are written.
    uint8_t bytes[16];
    std::memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(convert("2", variable_kind::extended_precision, bytes), 1);
    EXPECT_EQ(bytes[10], 0xAA);
    long double two = 2;
    // Only 10 bytes are compared, since the rest of an x87 long double is padding with no defined
    // content.
    EXPECT_EQ(std::memcmp(bytes, &two, 10), 0);
}

struct integer_case {
    uint32_t kind;
    const char* text;
    bool accepted;
    int64_t value; // read back as the kind's signedness
};

// Widens the stored bytes with the kind's signedness, so two bytes of FF give -1 for int16 and
// 65535 for uint16. The 64-bit kinds take the default branch and come back signed whatever their
// flag, which is why the table lists the largest uint64 as -1.
int64_t read_back(uint32_t kind, const uint8_t* bytes) {
    uint32_t bits = kind & variable_kind::size_mask;
    bool is_unsigned = kind & variable_kind::unsigned_integer;
    switch (bits) {
    case 8: return is_unsigned ? static_cast<int64_t>(bytes[0]) : static_cast<int8_t>(bytes[0]);
    case 16: {
        uint16_t u;
        std::memcpy(&u, bytes, 2);
        return is_unsigned ? static_cast<int64_t>(u) : static_cast<int16_t>(u);
    }
    case 32: {
        uint32_t u;
        std::memcpy(&u, bytes, 4);
        return is_unsigned ? static_cast<int64_t>(u) : static_cast<int32_t>(u);
    }
    default: {
        int64_t u;
        std::memcpy(&u, bytes, 8);
        return u;
    }
    }
}

TEST(convert_field_integer, limits_and_refusals) {
    using namespace variable_kind;
    // Decimal texts are held to the range of the kind, but & forms are bit patterns: &HFFFF fills
    // an int16 and reads back as -1. Their digits are counted, so &H0FFFF is refused although its
    // value fits 16 bits. A lone minus is an unfinished number for signed kinds and refused for
    // unsigned ones. 18446744073709551616 is 2 to the power 64 and would wrap to 0 in a 64-bit
    // sum, so the overflow itself has to be noticed.
    const integer_case cases[] = {
        {int16, "32767", true, 32767},
        {int16, "32768", false, 0},
        {int16, "-32768", true, -32768},
        {int16, "-32769", false, 0},
        {int16, "&H10000", false, 0},
        {int16, "&HFFFF", true, -1},
        {int16, "&H0FFFF", false, 0}, // five digits: more than U has
        {int16, "&O177777", true, -1},
        {int16, "&O1777777", false, 0},
        {int16, "", true, 0},
        {int16, "-", true, 0},
        {int16, "-0", true, 0},
        {int16, "0", true, 0},
        {int16, "01", false, 0},
        {int16, "1.5", false, 0},
        {int16, "1E3", false, 0},
        {int16, "&", true, 0},
        {uint16, "-1", false, 0},
        {uint16, "-", false, 0},
        {uint16, "65535", true, 65535},
        {uint16, "65536", false, 0},
        {int8, "127", true, 127},
        {int8, "128", false, 0},
        {int8, "-128", true, -128},
        {int8, "&HFF", true, -1},
        {int8, "&H100", false, 0},
        {int8, "&O377", true, -1},
        {int8, "&O400", false, 0},
        {uint8, "255", true, 255},
        {uint8, "256", false, 0},
        {int32, "2147483647", true, 2147483647},
        {int32, "2147483648", false, 0},
        {int32, "-2147483648", true, -2147483648LL},
        {int32, "&HFFFFFFFF", true, -1},
        {int32, "&O37777777777", true, -1},
        {uint32, "4294967295", true, 4294967295LL},
        {uint32, "4294967296", false, 0},
        {int32, "18446744073709551616", false, 0},
        {int32, "99999999999999999999999999999", false, 0},
        {int64, "9223372036854775807", true, INT64_MAX},
        {int64, "9223372036854775808", false, 0},
        {int64, "-9223372036854775808", true, INT64_MIN},
        {int64, "-9223372036854775809", false, 0},
        {int64, "18446744073709551616", false, 0},
        {int64, "&HFFFFFFFFFFFFFFFF", true, -1},
        {int64, "&O1777777777777777777777", true, -1},
        {int64, "&O2777777777777777777777", false, 0},
        {int64, "-", true, 0},
        {int64, "01", false, 0},
        {uint64, "18446744073709551615", true, -1},
        {uint64, "18446744073709551616", false, 0},
        {uint64, "9999999999999999999", true, static_cast<int64_t>(9999999999999999999ULL)},
        {uint64, "-1", false, 0},
        {uint64, "", true, 0},
    };
    for (const auto& c : cases) {
        uint8_t bytes[8];
        // The fill shows which bytes the call touched. Those beyond the kind's size must keep it
        // in every case, and those within it after a refusal.
        std::memset(bytes, 0x5A, sizeof bytes);
        int32_t r = convert(c.text, c.kind, bytes);
        EXPECT_EQ(r, c.accepted ? 1 : 0) << std::hex << c.kind << " \"" << c.text << '"';
        uint32_t size = (c.kind & size_mask) / 8;
        if (c.accepted) {
            EXPECT_EQ(read_back(c.kind, bytes), c.value)
                << std::hex << c.kind << " \"" << c.text << '"';
        } else {
            for (uint32_t i = 0; i < size; ++i)
                EXPECT_EQ(bytes[i], 0x5A) << "refusal wrote into " << c.text;
        }
        for (uint32_t i = size; i < 8; ++i)
            EXPECT_EQ(bytes[i], 0x5A) << "wrote past the variable: " << c.text;
    }
}

// With this flag only the verdict counts: good text still gives 1 and x gives 0, but the variable
// stays as it was, even for the empty text that would otherwise store 0.
TEST(convert_field_integer, storage_untouched_kind_checks_but_never_writes) {
    for (uint32_t kind : {variable_kind::int16 | variable_kind::storage_untouched,
                          variable_kind::uint32 | variable_kind::storage_untouched,
                          variable_kind::int64 | variable_kind::storage_untouched}) {
        uint8_t bytes[8];
        std::memset(bytes, 0x5A, sizeof bytes);
        EXPECT_EQ(convert("123", kind, bytes), 1);
        EXPECT_EQ(convert("", kind, bytes), 1);
        EXPECT_EQ(convert("&HF", kind, bytes), 1);
        EXPECT_EQ(convert("x", kind, bytes), 0);
        for (uint8_t b : bytes) EXPECT_EQ(b, 0x5A);
    }
}

struct prefixed_case {
    const char* text;
    // 1 for hexadecimal, 2 for octal, 0 when the text is not a prefixed number.
    int32_t form;
    uint64_t value;
};

TEST(parse_prefixed_number, forms_and_values) {
    // The empty text and a lone & count as hexadecimal 0. Sixteen hex digits fill 64 bits, so 18
    // bytes with the prefix is the longest form. Twenty-two octal digits could hold 66 bits, so at
    // that length the first must be 0 or 1: a 1 and 21 sevens give 1 + 63 set bits, and a leading
    // 2 is refused.
    const prefixed_case cases[] = {
        {"", 1, 0},
        {"&", 1, 0},
        {"12", 0, 0},
        {"&H", 1, 0},
        {"&h1aF", 1, 0x1AF},
        {"&O", 2, 0},
        {"&o777", 2, 0777},
        {"&B1", 0, 0},
        {"&HG", 0, 0},
        {"&O8", 0, 0},
        {"&HFFFFFFFFFFFFFFFF", 1, UINT64_MAX},
        {"&H1FFFFFFFFFFFFFFFF", 0, 0}, // 19 bytes
        {"&O1777777777777777777777", 2, UINT64_MAX},
        {"&O2777777777777777777777", 0, 0},
        {"&O0777777777777777777777", 2, 0777777777777777777777ULL},
        {"&O17777777777777777777777", 0, 0}, // 25 bytes
    };
    for (const auto& c : cases) {
        prefixed_number p = parse_prefixed_number(reinterpret_cast<const uint8_t*>(c.text),
                                                  static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_EQ(p.form, c.form) << c.text;
        // For form 0 no demand is made on the value, so only recognised texts have it compared.
        if (c.form != 0) {
            EXPECT_EQ(p.value, c.value) << c.text;
        }
    }
}

// The string kind gives 0, just like a refused number, so the result alone does not tell a caller
// which of the two happened.
TEST(convert_field, string_kind_is_not_converted_here) {
    uint8_t bytes[8] = {};
    EXPECT_EQ(convert("abc", variable_kind::string_variable, bytes), 0);
}

} // namespace
