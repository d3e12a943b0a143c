/*
 * Checks the texts that numbers turn into, first against fixed tables and then against random bit
 * patterns. Before each test the fixture resets conventional memory and the string store and notes
 * the temporary count as a mark, which is handed back at the end. The random tests also release to
 * that mark inside their loops, so 20000 rounds do not pile up temporaries. Results are copied
 * into a std::string before any release. One test feeds printed renderings straight to the
 * number_text_detail functions and compares the outcome with the public conversions.
 */
#include "strings/number_text.h"

#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Copies by length, so no terminator is needed and the copy outlives the release of the
// temporaries.
std::string text_of(const string_descriptor* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

class number_text_test : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fake_platform();
        clear_conventional_memory();
        string_store_init();
        // Read after string_store_init, so every temporary a test makes lies at or above the mark.
        mark = temporary_count();
    }
    void TearDown() override { string_release_temporaries(mark, 0); }
    int32_t mark = 1;
};

struct single_case {
    float value;
    const char* text;
};

TEST_F(number_text_test, single_precision_texts) {
    // The first column holds a blank or a minus. Whole numbers stay plain up to seven digits:
    // 1234567 does, while 12345678 has eight and is rounded to 1.234568E+07. Fractions stay plain
    // while seven decimals can hold all their digits: 0.0000001 fits, but 0.00000015 needs eight
    // and becomes 1.5E-07.
    const single_case cases[] = {
        {3.0f + 4.5f, " 7.5"},
        {0.0f, " 0"},
        {-0.0f, " 0"},
        {-1.0f, "-1"},
        {100.0f, " 100"},
        {0.1f, " .1"},
        {-0.5f, "-.5"},
        {0.5f, " .5"},
        {-0.25f, "-.25"},
        {1.0f / 3.0f, " .3333333"},
        {2.0f / 3.0f, " .6666667"},
        {1234567.0f, " 1234567"},
        {12345678.0f, " 1.234568E+07"},
        {0.0001f, " .0001"},
        {0.000025f, " .000025"},
        {0.000123456f, " 1.23456E-04"},
        {0.0000001f, " .0000001"},
        {0.00000015f, " 1.5E-07"},
        {0.00000001f, " 1E-08"},
        {3.4E+38f, " 3.4E+38"},
        {1E+10f, " 1E+10"},
        {-1E+10f, "-1E+10"},
        {std::numeric_limits<float>::max(), " 3.402823E+38"},
        {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
        {1000000.0f, " 1000000"},
        {10000000.0f, " 1E+07"},
        {0.99999994f, " .9999999"},
        {-123.456f, "-123.456"},
    };
    for (const auto& c : cases) {
        string_descriptor* r = single_to_text(c.value);
        EXPECT_EQ(text_of(r), c.text) << c.value;
        EXPECT_EQ(r->temporary, 1);
    }
}

struct double_case {
    double value;
    const char* text;
};

TEST_F(number_text_test, double_precision_texts) {
    // The same rules with sixteen digits and D for the exponent letter. 1E-16 still fits in
    // sixteen decimals and stays plain, 1E-17 does not. 12345678901234567 has seventeen digits, so
    // it is rounded to sixteen and gets an exponent.
    const double_case cases[] = {
        {1E+16, " 1D+16"},
        {1E+100, " 1D+100"},
        {1E-100, " 1D-100"},
        {1.0 / 3.0, " .3333333333333333"},
        {0.1, " .1"},
        {0.1 + 0.2, " .3"}, // 16th digit 9 falls back to fifteen digits
        {0.0, " 0"},
        {-0.0, " 0"},
        {-2.5, "-2.5"},
        {123456789012345.0, " 123456789012345"},
        {1234567890123456.0, " 1234567890123456"},
        {12345678901234567.0, " 1.234567890123457D+16"},
        {std::numeric_limits<double>::max(), " 1.797693134862316D+308"},
        {std::numeric_limits<double>::denorm_min(), " 4.940656458412465D-324"},
        {1E-16, " .0000000000000001"},
        {1E-17, " 1D-17"},
        {1.5E-17, " 1.5D-17"},
    };
    for (const auto& c : cases) {
        string_descriptor* r = double_to_text(c.value);
        EXPECT_EQ(text_of(r), c.text) << c.value;
    }
    // Extended values show no more digits than doubles: one third again gives sixteen threes.
    EXPECT_EQ(text_of(extended_to_text(1.0L / 3.0L)), " .3333333333333333");
    EXPECT_EQ(text_of(extended_to_text(7.5L)), " 7.5");
}

TEST_F(number_text_test, non_finite_values_have_fixed_texts) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(text_of(single_to_text(inf)), " INF");
    EXPECT_EQ(text_of(single_to_text(-inf)), "-INF");
    EXPECT_EQ(text_of(single_to_text(nan)), " NAN");
    // The sign of a NaN is dropped, while an infinity keeps its own.
    EXPECT_EQ(text_of(single_to_text(-nan)), " NAN");
    EXPECT_EQ(text_of(double_to_text(static_cast<double>(-inf))), "-INF");
    EXPECT_EQ(text_of(double_to_text(static_cast<double>(nan))), " NAN");
    EXPECT_EQ(text_of(extended_to_text(std::numeric_limits<long double>::infinity())), " INF");
    // The dialogue's sum can overflow to an infinity.
    float big = std::numeric_limits<float>::max();
    // volatile makes the sum be stored as a float and read back. It is about 6.8E+38, beyond the
    // float maximum of about 3.4E+38.
    volatile float sum = big + big;
    EXPECT_EQ(text_of(single_to_text(sum)), " INF");
}

// A library printing three exponent digits ("1.234560E+007") gives the same
// texts as one printing two.
std::string with_three_exponent_digits(const char* rendering) {
    std::string s = rendering;
    size_t e = s.find('E');
    // size - e - 2 counts the digits after the E and its sign. Two digits get a zero in front, so
    // E+07 becomes E+007. Three-digit exponents, and INF or NAN, which contain no E, pass through
    // unchanged.
    if (e != std::string::npos && s.size() - e - 2 == 2) s.insert(e + 2, "0");
    return s;
}

TEST_F(number_text_test, exponent_digit_count_of_the_library_does_not_matter) {
    // A fixed seed gives the same bit patterns in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        uint32_t b = bits(rng);
        float x;
        // Copying raw bits reaches denormals, infinities and NaNs as well as ordinary values.
        std::memcpy(&x, &b, sizeof x);
        char rendering[64];
        // One digit before the point and six after make seven significant digits; the blank flag
        // reserves the sign column.
        std::snprintf(rendering, sizeof rendering, "% .6E", static_cast<double>(x));
        std::string two = text_of(number_text_detail::single_text_from_rendering(x, rendering));
        std::string three = text_of(number_text_detail::single_text_from_rendering(
            x, with_three_exponent_digits(rendering).c_str()));
        ASSERT_EQ(two, three) << rendering;
        ASSERT_EQ(two, text_of(single_to_text(x)));
        if (std::isfinite(x)) {
            // Single precision always shows two exponent digits.
            size_t e = two.find('E');
            if (e != std::string::npos) {
                // Four characters are the E, the sign and two digits.
                ASSERT_EQ(two.size() - e, 4u) << two;
            }
        }
        string_release_temporaries(mark, 0);

        // Gives doubles that are mostly not exact floats. Finite nonzero results lie between about
        // 1E-75 and 2.4E+09, so their exponents print with two digits and the padding helper has
        // work to do.
        double d = static_cast<double>(x) * 1e-30 * (i % 7 + 1);
        char r15[64], r14[64];
        std::snprintf(r15, sizeof r15, "% .15E", d);
        std::snprintf(r14, sizeof r14, "% .14E", d);
        // The double conversion takes two renderings, of sixteen and of fifteen digits, because it
        // can fall back to the shorter one.
        std::string dtwo = text_of(number_text_detail::double_text_from_rendering(d, r15, r14));
        std::string dthree = text_of(number_text_detail::double_text_from_rendering(
            d, with_three_exponent_digits(r15).c_str(), with_three_exponent_digits(r14).c_str()));
        ASSERT_EQ(dtwo, dthree) << r15;
        ASSERT_EQ(dtwo, text_of(double_to_text(d)));
        string_release_temporaries(mark, 0);
    }
}

TEST_F(number_text_test, texts_fit_their_capacities_and_read_back) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        uint64_t b = bits(rng);
        float x;
        // The float uses the low half of the same 64 bits that form the double.
        uint32_t b32 = static_cast<uint32_t>(b);
        std::memcpy(&x, &b32, sizeof x);
        double d;
        std::memcpy(&d, &b, sizeof d);
        string_descriptor* s = single_to_text(x);
        ASSERT_LE(s->length, 16);
        // The first text is read only after this second conversion, so s has to stay valid across
        // it.
        string_descriptor* t = double_to_text(d);
        ASSERT_LE(t->length, 32);
        if (std::isfinite(x)) {
            // Seven significant digits: reading the text back is within
            // half a unit of the seventh digit.
            std::string text = text_of(s);
            double back = std::strtod(text.c_str(), nullptr);
            // Half a unit of the seventh digit is relatively largest for a mantissa near 1, where
            // it is 5e-7; 5.1e-7 adds a little slack. The tiny constant keeps the bound above zero
            // when x is 0.
            ASSERT_LE(std::fabs(back - static_cast<double>(x)),
                      std::fabs(static_cast<double>(x)) * 5.1e-7 + 1e-300)
                << text;
            ASSERT_TRUE(text[0] == ' ' || text[0] == '-') << text;
            // Trailing zeros must be gone from the mantissa before the exponent: 1.5E-07, not
            // 1.50E-07.
            ASSERT_EQ(text.find("0E"), std::string::npos) << text;
            ASSERT_NE(text.back(), '.') << text;
        }
        if (std::isfinite(d)) {
            std::string text = text_of(t);
            // strtod does not know D as an exponent letter and would read 1D+16 as 1.
            for (auto& c : text)
                if (c == 'D') c = 'E';
            double back = std::strtod(text.c_str(), nullptr);
            // Wider than sixteen digits would need, because the text may carry only fifteen. For
            // denormals the relative part shrinks to nothing, and 1e-320 takes over.
            ASSERT_LE(std::fabs(back - d), std::fabs(d) * 1e-14 + 1e-320) << text;
        }
        string_release_temporaries(mark, 0);
    }
}

TEST_F(number_text_test, integer_texts) {
    // The ends of each range give the longest texts. Unsigned values keep the blank sign column
    // too, so UINT64_MAX takes 21 characters for its 20 digits.
    EXPECT_EQ(text_of(int8_to_text(-128)), "-128");
    EXPECT_EQ(text_of(int8_to_text(127)), " 127");
    EXPECT_EQ(text_of(int16_to_text(-32768)), "-32768");
    EXPECT_EQ(text_of(int16_to_text(0)), " 0");
    EXPECT_EQ(text_of(int32_to_text(INT32_MIN)), "-2147483648");
    EXPECT_EQ(text_of(int32_to_text(42)), " 42");
    EXPECT_EQ(text_of(int64_to_text(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(text_of(int64_to_text(INT64_MAX)), " 9223372036854775807");
    EXPECT_EQ(text_of(uint8_to_text(255)), " 255");
    EXPECT_EQ(text_of(uint16_to_text(65535)), " 65535");
    EXPECT_EQ(text_of(uint32_to_text(UINT32_MAX)), " 4294967295");
    EXPECT_EQ(text_of(uint64_to_text(UINT64_MAX)), " 18446744073709551615");
    EXPECT_EQ(text_of(uint64_to_text(0)), " 0");
}

TEST_F(number_text_test, results_are_temporaries_of_the_stated_capacities) {
    // Lambdas without captures convert to plain function pointers, so one table can hold calls
    // with different argument types.
    struct capacity_case {
        string_descriptor* (*make)();
        int32_t capacity;
    };
    const capacity_case cases[] = {
        {[] { return single_to_text(1); }, 16},   {[] { return double_to_text(1); }, 32},
        {[] { return extended_to_text(1); }, 32}, {[] { return int8_to_text(1); }, 4},
        {[] { return int16_to_text(1); }, 6},     {[] { return int32_to_text(1); }, 11},
        {[] { return int64_to_text(1); }, 20},    {[] { return uint8_to_text(1); }, 4},
        {[] { return uint16_to_text(1); }, 6},    {[] { return uint32_to_text(1); }, 11},
        {[] { return uint64_to_text(1); }, 21},
    };
    for (const auto& c : cases) {
        int32_t before = string_store.main_used;
        string_descriptor* r = c.make();
        // The store is charged for the full capacity plus 32 bytes, not for the text's length: a
        // single uses 16 + 32 = 48 bytes although " 1" has two characters.
        EXPECT_EQ(string_store.main_used - before, c.capacity + 32);
        EXPECT_EQ(r->temporary, 1);
        EXPECT_EQ(r->length, 2);
    }
}

} // namespace
