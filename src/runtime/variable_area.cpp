/*
 * Hands out zeroed memory by advancing an offset through one block; a request that does not fit
 * starts a new, larger block, where the offset begins again.
 */
#include "runtime/variable_area.h"

#include "base/statement_frame.h"

#include <cstdlib>

variable_area_record variable_area;

namespace {
uint8_t* obtain_zeroed(size_t bytes) {
    return static_cast<uint8_t*>(std::calloc(bytes, 1));
}
} // namespace

void variable_area_init(size_t first_block) {
    if (!variable_area.obtain_block) variable_area.obtain_block = obtain_zeroed;
    variable_area.block = variable_area.obtain_block(first_block);
    variable_area.block_size = variable_area.block ? first_block : 0;
    variable_area.used = 0;
}

void* variable_area_take(size_t n) {
    variable_area_record& a = variable_area;
    // Strictly less: a request that would fill the block to its last byte already moves on. With
    // block_size 100 and used 60, n = 39 fits and n = 40 does not.
    if (a.block && a.used + n < a.block_size) {
        void* cell = a.block + a.used;
        a.used += n;
        return cell;
    }
    // The old block stays allocated: cells already handed out keep pointing
    // into it.
    size_t size = n + 2 * a.block_size;
    uint8_t* block = a.obtain_block ? a.obtain_block(size) : obtain_zeroed(size);
    if (!block) {
        raise_error(error_codes::variable_area_out_of_memory); // critical: does not return
        return nullptr;
    }
    a.block = block;
    a.block_size = size;
    a.used = n;
    return block;
}
