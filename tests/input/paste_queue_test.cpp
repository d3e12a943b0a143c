/*
 * Checks that pasted text reaches the program as the same character and scan code pairs that real
 * key presses give. paste_begin sets the encoding, paste_text queues characters, and paste_feed
 * moves a limited number of them into the keyboard's ring, which must be emptied before more will
 * go in. The tests play the reader by emptying the ring between feeds. Queue and ring are global,
 * so the fixture clears them around each test.
 */
#include "input/paste_queue.h"

#include "input/keyboard.h"
#include "runtime/runtime_fixture.h"

#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "strings/string_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using pair_list = std::vector<std::pair<int, int>>;

class paste_queue_test : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = &install_fake_platform();
        fake->set_key_state({});
        string_store_init();
        reset_statement_frame();
        reset_keyboard_for_tests();
        init_keyboard();
        paste_clear();
    }
    void TearDown() override { paste_clear(); }

    // Takes the waiting pairs out of the ring, oldest first, as the line
    // editor would.
    static pair_list take_pairs() {
        // The copy has to come first, as discarding empties the ring.
        pair_list out = typed_pairs_snapshot();
        discard_typed_pairs();
        return out;
    }
    // Pastes text and types all of it, draining the ring as the editor does.
    static pair_list paste_all(const std::string& text,
                               paste_encoding encoding = paste_encoding::utf8) {
        paste_begin(encoding);
        paste_text(text.data(), text.size());
        pair_list typed;
        // Emptying the ring in every round is what lets this end: with a full ring paste_feed
        // moves nothing and paste_waiting would never reach 0.
        while (paste_waiting() > 0) {
            paste_feed();
            for (auto p : take_pairs()) typed.push_back(p);
        }
        return typed;
    }
    static std::vector<int> characters(const pair_list& pairs) {
        std::vector<int> out;
        for (auto [c, scan] : pairs) out.push_back(c);
        return out;
    }

    fake_platform* fake = nullptr;
};

TEST_F(paste_queue_test, characters_become_their_keys) {
    struct row {
        const char* name;
        std::string text;
        std::vector<int> typed;
    };
    // The expected numbers are code page 437 codes: é is 130, ß 225, ñ 164. ☺ is typed as 1, while
    // the control character \x01 itself types nothing. ◘, ♪ and ○ have the codes 8, 13 and 9,
    // which would act as Backspace, Enter and Tab, so they are dropped. After a broken sequence
    // reading resumes at the next character, which keeps the "(" after \xC3.
    const row rows[] = {
        {"digits_and_letters", "12a3", {'1', '2', 'a', '3'}},
        {"line_ends_are_enter", "1\r\n2\n3\r4", {'1', 13, '2', 13, '3', 13, '4'}},
        {"empty_lines_stay", "\n\r\n", {13, 13}},
        {"tab_is_tab", "a\tb", {'a', 9, 'b'}},
        {"accented_letters", "é ß ñ", {130, ' ', 225, ' ', 164}},
        {"missing_and_control_characters_type_nothing", "a€\x01\x1b\x7f\xC2\x85ő☺b", {'a', 1, 'b'}},
        {"control_pictures_that_are_keys_type_nothing", "◘♪○", {}},
        {"malformed_bytes_type_nothing", "1\xFF\xC3(2", {'1', '(', '2'}},
    };
    for (const auto& r : rows) {
        paste_clear();
        EXPECT_EQ(characters(paste_all(r.text)), r.typed) << r.name;
    }
}

TEST_F(paste_queue_test, latin1_text_is_read_as_latin1) {
    // The single byte E9 is é in Latin-1 but malformed as UTF-8, so the encoding given to
    // paste_begin decides the result.
    EXPECT_EQ(characters(paste_all("caf\xE9\r\n", paste_encoding::latin1)),
              (std::vector<int>{'c', 'a', 'f', 130, 13}));
}

TEST_F(paste_queue_test, a_text_split_anywhere_reads_the_same) {
    const std::string text = "é1\r\n€ß\r\n2";
    const std::vector<int> whole = characters(paste_all(text));
    ASSERT_EQ(whole, (std::vector<int>{130, '1', 13, 225, 13, '2'}));
    // Tries every pair of cuts, empty pieces included. Some fall inside a multi-byte character or
    // between \r and \n, so the decoder must carry its state from one paste_text call to the next;
    // paste_begin is called just once per round for that reason.
    for (size_t a = 0; a <= text.size(); ++a)
        for (size_t b = a; b <= text.size(); ++b) {
            paste_clear();
            paste_begin(paste_encoding::utf8);
            paste_text(text.data(), a);
            paste_text(text.data() + a, b - a);
            paste_text(text.data() + b, text.size() - b);
            pair_list typed;
            while (paste_waiting() > 0) {
                paste_feed();
                for (auto p : take_pairs()) typed.push_back(p);
            }
            EXPECT_EQ(characters(typed), whole) << "cut at " << a << " and " << b;
        }
}

TEST_F(paste_queue_test, typed_pairs_are_those_of_the_keys) {
    // As key_down types them: the character with its scan code; Enter (13, 28).
    EXPECT_EQ(paste_all("5\n"), (pair_list{{'5', 6}, {13, 28}}));
}

TEST_F(paste_queue_test, the_ring_is_filled_to_its_mark_and_no_further) {
    paste_begin(paste_encoding::utf8);
    const std::string text(40, '7');
    EXPECT_EQ(paste_text(text.data(), text.size()), 40);
    EXPECT_EQ(paste_feed(), paste_ring_fill);
    EXPECT_EQ(typed_key_count(), paste_ring_fill);
    EXPECT_EQ(paste_feed(), 0) << "nothing more until the ring drains";
    take_pairs();
    EXPECT_EQ(paste_feed(), paste_ring_fill);
    // paste_waiting counts only what is still queued; pairs already moved into the ring are not
    // included.
    EXPECT_EQ(paste_waiting(), 40 - 2 * paste_ring_fill);
}

TEST_F(paste_queue_test, keys_typed_meanwhile_find_room_in_the_ring) {
    paste_begin(paste_encoding::utf8);
    const std::string text(40, '7');
    paste_text(text.data(), text.size());
    paste_feed();
    // Tops the ring up to 15 pairs by hand; all of them must be there, with the last typed key
    // after the pasted ones.
    for (int i = 0; i < 15 - paste_ring_fill; ++i) {
        character_key_event('1', 1, false);
        character_key_event('1', 0, false);
    }
    pair_list pairs = take_pairs();
    ASSERT_EQ(pairs.size(), 15u);
    EXPECT_EQ(pairs.back(), (std::pair<int, int>{'1', 2}));
}

TEST_F(paste_queue_test, a_paste_keeps_at_most_its_capacity) {
    std::string text(paste_capacity + 5000, '1');
    paste_begin(paste_encoding::utf8);
    EXPECT_EQ(paste_text(text.data(), text.size()), paste_capacity);
    EXPECT_EQ(paste_waiting(), paste_capacity);
    // A later piece of the same paste adds nothing, even with room made.
    paste_feed();
    take_pairs();
    EXPECT_EQ(paste_text(text.data(), 10), 0);
    // A new paste goes after what is waiting, as far as there is room.
    paste_begin(paste_encoding::utf8);
    // The one feed above freed exactly paste_ring_fill places, so only that many of the 20
    // characters are accepted.
    EXPECT_EQ(paste_text(text.data(), 20), paste_ring_fill);
    EXPECT_EQ(paste_waiting(), paste_capacity);
}

TEST_F(paste_queue_test, a_paused_program_is_not_fed) {
    paste_begin(paste_encoding::utf8);
    paste_text("12", 2);
    statement_frame.pause_flag.store(1);
    EXPECT_EQ(paste_feed(), 0);
    EXPECT_EQ(statement_frame.pause_flag.load(), 1) << "a pasted key would have resumed it";
    statement_frame.pause_flag.store(0);
    // Both characters are still queued after the pause, so the refused feed lost nothing.
    EXPECT_EQ(paste_feed(), 2);
}

TEST_F(paste_queue_test, held_modifiers_do_not_change_pasted_keys) {
    // Shift+Insert pastes with Shift down; Ctrl and Alt may be down too.
    static int cycles;
    cycles = 0;
    set_fullscreen_cycle_handler([] { ++cycles; });
    key_down(key_codes::left_shift);
    key_down(key_codes::left_ctrl);
    key_down(key_codes::left_alt);
    EXPECT_EQ(paste_all("\ta\n"), (pair_list{{9, 15}, {'a', 30}, {13, 28}}));
    // The handler is global and would otherwise stay in place for later tests.
    set_fullscreen_cycle_handler(nullptr);
    EXPECT_EQ(cycles, 0) << "Alt+Enter was not pressed";
}

} // namespace
