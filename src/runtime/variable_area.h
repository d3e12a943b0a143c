// The program's variable area: a bump allocator over one block. Cells handed
// out stay valid for the whole run; a full block is followed by a larger one
// and never moved or freed. Program thread (start-up obtains the first block).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t variable_area_first_block = 1048576;

struct variable_area_record {
    uint8_t* block = nullptr;
    size_t block_size = 0;
    size_t used = 0;
    // Obtains a zero-filled block; null when it cannot. Tests replace it to
    // make a growth fail.
    uint8_t* (*obtain_block)(size_t bytes) = nullptr;
};
extern variable_area_record variable_area;

// Start-up: the first block (variable_area_first_block bytes).
void variable_area_init(size_t first_block = variable_area_first_block);
// n bytes of the area; a new block of n + 2 x the previous size when the
// current one has no room, critical error 504 when it cannot be obtained.
void* variable_area_take(size_t n);
