// The keyboard on the fake platform: a fresh key pipeline, string store and
// statement frame per test, and readers for what the keys left behind.
#pragma once

#include "input/keyboard.h"

#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "strings/string_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using pair_list = std::vector<std::pair<int, int>>;

class keyboard_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = &install_fake_platform();
        fake->set_key_state({});
        fake->real_sleep.store(false);
        string_store_init();
        reset_statement_frame();
        reset_keyboard_for_tests();
        init_keyboard();
        mark = temporary_count();
    }
    void TearDown() override {
        string_release_temporaries(mark, 0);
        fake->real_sleep.store(true);
    }

    // The pairs waiting in the type-ahead ring, oldest first, left in place.
    static pair_list waiting_pairs() { return typed_pairs_snapshot(); }
    static std::vector<int32_t> queued_events() {
        std::vector<int32_t> out;
        for (int32_t e; (e = read_key_event()) != 0;) out.push_back(e);
        return out;
    }
    // Every typed key as the bytes read_typed_key returns.
    std::vector<std::string> typed_strings() {
        std::vector<std::string> out;
        for (;;) {
            string_descriptor* s = read_typed_key();
            if (s->length == 0) break;
            out.emplace_back(reinterpret_cast<const char*>(s->text), s->length);
        }
        string_release_temporaries(mark, 0);
        return out;
    }
    static bool holds(key_code c) {
        for (key_code h : held_keys_snapshot())
            if (h == c) return true;
        return false;
    }

    fake_platform* fake = nullptr;
    int32_t mark = 0;
};
