/*
 * Checks how the variable area hands out cells from a block and what it does when the block is
 * full. The fixture swaps the area's block source for one that records each requested size, and
 * starts with a block of only 16 bytes so that a few small requests fill it. The global area is
 * saved before each test and put back afterwards.
 */
#include "runtime/variable_area.h"
#include "runtime_fixture.h"

#include <cstring>
#include <vector>

namespace {

std::vector<size_t> blocks_obtained;
std::vector<uint8_t*> blocks_to_free;
// Keeps the pointer as well as the size, because a full block is not released when the next one is
// obtained; TearDown frees them all.
uint8_t* obtain_and_record(size_t bytes) {
    blocks_obtained.push_back(bytes);
    blocks_to_free.push_back(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    return blocks_to_free.back();
}
uint8_t* refuse(size_t) {
    return nullptr;
}

class variable_area_test : public runtime_test {
  protected:
    void SetUp() override {
        runtime_test::SetUp();
        saved = variable_area;
        blocks_obtained.clear();
        // Set before variable_area_init, so that the first block also comes from the recorder and
        // the 16 shows up in blocks_obtained.
        variable_area.obtain_block = obtain_and_record;
        variable_area_init(16);
    }
    void TearDown() override {
        for (uint8_t* b : blocks_to_free) std::free(b);
        blocks_to_free.clear();
        variable_area = saved;
    }
    variable_area_record saved;
};

TEST_F(variable_area_test, hands_out_consecutive_cells_of_one_block) {
    auto* a = static_cast<uint8_t*>(variable_area_take(4));
    auto* b = static_cast<uint8_t*>(variable_area_take(4));
    EXPECT_EQ(b, a + 4);
    EXPECT_EQ(blocks_obtained, std::vector<size_t>{16});
}

TEST_F(variable_area_test, a_full_block_is_followed_by_a_larger_one_and_old_cells_stay) {
    auto* first = static_cast<float*>(variable_area_take(4));
    *first = 3.5f;
    variable_area_take(8);
    // 12 + 4 is not below the block's end: a new block of 4 + 2 x 16 bytes.
    auto* next = static_cast<uint8_t*>(variable_area_take(4));
    EXPECT_EQ(blocks_obtained, (std::vector<size_t>{16, 36}));
    EXPECT_EQ(next, variable_area.block);
    EXPECT_EQ(variable_area.used, 4u);
    EXPECT_EQ(*first, 3.5f);
}

TEST_F(variable_area_test, refused_block_is_critical_error_504) {
    // Leaves 12 of 16 bytes used. The next 4 would reach the block's end exactly, which already
    // calls for a new block, and that request is refused.
    variable_area_take(12);
    variable_area.obtain_block = refuse;
    EXPECT_EXIT(variable_area_take(4), ::testing::ExitedWithCode(0),
                "\\[box\\] Critical Error #4: Out of memory\n\\[exit 0\\]");
}

} // namespace
