/*
 * Checks the handle list: records of one size, each reached through a small positive number that
 * list_add gives out and list_remove takes back. The fixture makes a new list for each test, so
 * handles start at one every time. The first tests pin down the numbering, the zeroing and the
 * answers for handles that name nothing. The later ones grow the list, then use it from two
 * threads at once.
 */
#include "window/hardware_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct record {
    int64_t a;
    int32_t b;
};

class handle_list_test : public ::testing::Test {
  protected:
    // Runs after the test body, so a test that starts threads has to join them before it returns.
    void TearDown() override { list_delete(list); }
    handle_list* list = list_new(sizeof(record));
};

TEST_F(handle_list_test, handles_count_up_from_one) {
    for (int32_t expected = 1; expected <= 5; ++expected) EXPECT_EQ(list_add(list), expected);
}

TEST_F(handle_list_test, freed_handles_are_reused_last_freed_first) {
    for (int i = 0; i < 6; ++i) list_add(list);
    EXPECT_EQ(list_remove(list, 3), -1);
    EXPECT_EQ(list_remove(list, 5), -1);
    // Handle 3 was freed first and 5 last, so 5 comes back first, then 3. With none left free, the
    // next handle is a new one, 7.
    EXPECT_EQ(list_add(list), 5);
    EXPECT_EQ(list_add(list), 3);
    EXPECT_EQ(list_add(list), 7);
}

TEST_F(handle_list_test, reused_record_is_zeroed) {
    int32_t h = list_add(list);
    auto* r = static_cast<record*>(list_get(list, h));
    r->a = 0x1122334455667788;
    r->b = 42;
    list_remove(list, h);
    // Getting the same handle back matters here: a record never used before could be zero without
    // the old values having been cleared.
    ASSERT_EQ(list_add(list), h);
    r = static_cast<record*>(list_get(list, h));
    EXPECT_EQ(r->a, 0);
    EXPECT_EQ(r->b, 0);
}

TEST_F(handle_list_test, handles_that_name_nothing_give_none) {
    EXPECT_EQ(list_get(list, 0), nullptr);
    EXPECT_EQ(list_get(list, 1), nullptr);
    int32_t h = list_add(list);
    EXPECT_NE(list_get(list, h), nullptr);
    EXPECT_EQ(list_get(list, h + 1), nullptr);
    EXPECT_EQ(list_get(list, -1), nullptr);
    EXPECT_EQ(list_remove(list, 0), 0);
    EXPECT_EQ(list_remove(list, h + 1), 0);
    EXPECT_EQ(list_remove(list, h), -1);
    EXPECT_EQ(list_remove(list, h), 0); // already free
    EXPECT_EQ(list_get(list, h), nullptr);
}

TEST_F(handle_list_test, records_never_move_while_the_list_grows) {
    std::vector<void*> addresses;
    for (int i = 0; i < 200; ++i) {
        int32_t h = list_add(list);
        ASSERT_EQ(h, i + 1);
        auto* r = static_cast<record*>(list_get(list, h));
        r->b = h;
        addresses.push_back(r);
    }
    for (int32_t h = 1; h <= 200; ++h) {
        EXPECT_EQ(list_get(list, h), addresses[static_cast<size_t>(h - 1)]);
        EXPECT_EQ(static_cast<record*>(list_get(list, h))->b, h);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(addresses[static_cast<size_t>(h - 1)]) %
                      alignof(record),
                  0u);
    }
    EXPECT_EQ(list_issued(list), 200);
}

TEST_F(handle_list_test, many_frees_grow_the_free_stack) {
    for (int i = 0; i < 100; ++i) list_add(list);
    for (int32_t h = 1; h <= 100; ++h) ASSERT_EQ(list_remove(list, h), -1);
    // Handle 100 was freed last, so the handles come back from 100 down to 1.
    for (int32_t h = 100; h >= 1; --h) ASSERT_EQ(list_add(list), h);
}

// A reader looks records up while another thread keeps adding: every handle
// already handed out must resolve to its own record throughout the growth of
// the handle table.
TEST_F(handle_list_test, list_get_during_list_add_sees_every_issued_record) {
    constexpr int32_t total = 20000;
    std::atomic<int32_t> published{0};
    std::atomic<bool> mismatch{false};
    std::thread reader([&] {
        int32_t seen = 0;
        while (seen < total) {
            seen = published.load(std::memory_order_acquire);
            // Looks back over the newest 64 handles at most: with 1000 published, 1000 down to
            // 937; with 10 published, 10 down to 1.
            for (int32_t h = seen; h >= 1 && h > seen - 64; --h) {
                auto* r = static_cast<record*>(list_get(list, h));
                if (!r || std::atomic_ref<int32_t>(r->b).load(std::memory_order_relaxed) != h)
                    mismatch = true;
            }
        }
    });
    for (int32_t i = 1; i <= total; ++i) {
        int32_t h = list_add(list);
        auto* r = static_cast<record*>(list_get(list, h));
        std::atomic_ref<int32_t>(r->b).store(h, std::memory_order_relaxed);
        // The release store comes after the record is filled in and pairs with the reader's
        // acquire load, so a reader that sees handle h here also finds h in its record.
        published.store(h, std::memory_order_release);
    }
    reader.join();
    EXPECT_FALSE(mismatch);
}

// Two writers (the program thread making an image while the main thread makes
// another) never get the same handle.
TEST_F(handle_list_test, two_adding_threads_get_distinct_handles) {
    constexpr int per_thread = 5000;
    std::vector<int32_t> got_a, got_b;
    std::thread a([&] {
        for (int i = 0; i < per_thread; ++i) got_a.push_back(list_add(list));
    });
    std::thread b([&] {
        for (int i = 0; i < per_thread; ++i) got_b.push_back(list_add(list));
    });
    a.join();
    b.join();
    std::vector<bool> seen(2 * per_thread + 1, false);
    for (auto* v : {&got_a, &got_b})
        for (int32_t h : *v) {
            // The handle is an index into seen, whose slot 0 stays unused. 10,000 different values
            // between 1 and 10,000 also mean that no number was skipped.
            ASSERT_GE(h, 1);
            ASSERT_LE(h, 2 * per_thread);
            EXPECT_FALSE(seen[static_cast<size_t>(h)]);
            seen[static_cast<size_t>(h)] = true;
        }
}

} // namespace
