// What the fuzz targets share: a check that stops the run with its place,
// and the numeric variable kinds that convert_field and line input accept.
#pragma once

#include "strings/text_number.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Every numeric kind, plus kinds with bit 24 (storage left untouched).
constexpr uint32_t fuzz_numeric_kinds[] = {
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
    variable_kind::uint8 | variable_kind::storage_untouched,
    variable_kind::int64 | variable_kind::storage_untouched,
};
