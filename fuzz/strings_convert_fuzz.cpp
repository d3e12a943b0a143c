// convert_field of every kind on arbitrary text: no crash; an accepted
// decimal text has the value of the C library's correctly rounded conversion
// of the same text; a refused text leaves an integer variable untouched and a
// floating-point variable at 0.
#include "strings/text_number.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kinds[] = {
    variable_kind::single_precision,
    variable_kind::double_precision,
    variable_kind::extended_precision,
    variable_kind::int8,
    variable_kind::int16,
    variable_kind::int32,
    variable_kind::int64,
    variable_kind::uint8,
    variable_kind::uint16,
    variable_kind::uint32,
    variable_kind::uint64,
    variable_kind::int16 | variable_kind::storage_untouched,
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t kind = kinds[data[0] % (sizeof kinds / sizeof kinds[0])];
    const uint8_t* text = data + 1;
    auto n = static_cast<int32_t>(size - 1 > 255 ? 255 : size - 1);
    std::string copy(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    prefixed_number prefixed = parse_prefixed_number(text, n);

    alignas(16) uint8_t variable[16];
    std::memset(variable, 0x5A, sizeof variable);
    int32_t accepted = convert_field(text, n, kind, variable);
    check(accepted == 0 || accepted == 1);
    check(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)) == copy);

    if (kind & variable_kind::floating_point) {
        for (char& c : copy)
            if (c == 'D' || c == 'd') c = 'E';
        uint32_t bits = kind & variable_kind::size_mask;
        if (!accepted) {
            uint8_t zero[10] = {};
            long double z = 0;
            std::memcpy(zero, &z, 10);
            check(std::memcmp(variable, zero, bits == 32 ? 4 : bits == 64 ? 8 : 10) == 0);
            return 0;
        }
        if (prefixed.form != 0 || n == 0) return 0;
        if (bits == 32) {
            float v;
            std::memcpy(&v, variable, 4);
            check(v == std::strtof(copy.c_str(), nullptr));
        } else if (bits == 64) {
            double v;
            std::memcpy(&v, variable, 8);
            check(v == std::strtod(copy.c_str(), nullptr));
        } else {
            // Extended variables are converted through binary64.
            long double v = 0;
            std::memcpy(&v, variable, 10);
            double expected = std::strtod(copy.c_str(), nullptr);
            check(v == static_cast<long double>(expected) ||
                  (std::isnan(v) && std::isnan(expected)));
        }
        return 0;
    }

    uint32_t bytes = (kind & variable_kind::size_mask) / 8;
    bool untouched_kind = (kind & variable_kind::storage_untouched) != 0;
    if (!accepted || untouched_kind) {
        for (uint8_t b : variable) check(b == 0x5A);
        return 0;
    }
    for (uint32_t i = bytes; i < sizeof variable; ++i) check(variable[i] == 0x5A);
    if (prefixed.form != 0 || n == 0) return 0;
    // An accepted decimal integer is exactly what the library reads.
    uint64_t stored = 0;
    std::memcpy(&stored, variable, bytes);
    uint64_t expected = (kind & variable_kind::unsigned_integer)
                            ? std::strtoull(copy.c_str(), nullptr, 10)
                            : static_cast<uint64_t>(std::strtoll(copy.c_str(), nullptr, 10));
    if (bytes < 8) expected &= (uint64_t{1} << (8 * bytes)) - 1;
    check(stored == expected);
    return 0;
}
