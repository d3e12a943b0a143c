// FreeGLUT's character events matched with the second connection's key
// events: which key typed 13 or 8, text typed in place of a character, and
// when a character waits for its key's event.
#include "window/character_hints.h"

#include "input/keyboard.h"
#include "input/keyboard_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class character_hints_test : public keyboard_fixture {
  protected:
    void SetUp() override {
        keyboard_fixture::SetUp();
        reset_character_hints_for_tests();
    }
    void TearDown() override {
        reset_character_hints_for_tests();
        keyboard_fixture::TearDown();
    }
    static void chr(unsigned char c, bool ctrl = false) {
        toolkit_character_event(c, 1, ctrl);
        toolkit_character_event(c, 0, ctrl);
    }
};

// On X11 Ctrl+Enter and Ctrl+Backspace arrive as 13 and 8, the characters of
// Ctrl+M and Ctrl+H; the second X connection tells which key it was.
struct x11_ctrl_case {
    const char* name;
    unsigned char character;
    int32_t physical; // -1: no hint seen
    pair_list typed;
    std::vector<int32_t> queued;
};
class x11_ctrl_test : public character_hints_test,
                      public ::testing::WithParamInterface<x11_ctrl_case> {};

TEST_P(x11_ctrl_test, the_physical_key_decides) {
    const auto& p = GetParam();
    key_down(key_codes::right_ctrl);
    queued_events();
    for (int down : {1, 0}) {
        if (p.physical >= 0) physical_key_event(p.physical, p.character, down);
        toolkit_character_event(p.character, down, true);
    }
    EXPECT_EQ(waiting_pairs(), p.typed);
    EXPECT_EQ(queued_events(), p.queued);
    EXPECT_EQ(held_keys_snapshot(), (std::vector<key_code>{key_codes::right_ctrl}));
}

INSTANTIATE_TEST_SUITE_P(
    keys, x11_ctrl_test,
    ::testing::Values(x11_ctrl_case{"enter", 13, physical_keys::enter, {{10, 28}}, {13, -13}},
                      x11_ctrl_case{
                          "backspace", 8, physical_keys::backspace, {{0, 147}}, {0x5300, -0x5300}},
                      x11_ctrl_case{"m", 13, physical_keys::other, {{13, 50}}, {109, -109}},
                      x11_ctrl_case{"h", 8, physical_keys::other, {{8, 35}}, {104, -104}},
                      x11_ctrl_case{"enter_unseen", 13, -1, {{13, 50}}, {109, -109}},
                      x11_ctrl_case{"backspace_unseen", 8, -1, {{8, 35}}, {104, -104}}),
    [](const auto& test) { return std::string(test.param.name); });

// The window side's wait: the first call brings in what a key's own hint is
// preceded by, the second the hint itself (when there is one), then there is
// nothing left to wait on.
int32_t late_physical = -1;
int wait_calls = 0;
bool late_hint_wait(int) {
    ++wait_calls;
    if (wait_calls == 1) physical_key_event(physical_keys::other, 'q', 0);
    if (wait_calls == 2 && late_physical >= 0) physical_key_event(late_physical, 13, 1);
    return wait_calls <= 2;
}

struct late_hint_case {
    const char* name;
    int32_t physical; // -1: the hint never comes
    pair_list typed;
};
class late_hint_test : public character_hints_test,
                       public ::testing::WithParamInterface<late_hint_case> {};

TEST_P(late_hint_test, ctrl_13_waits_for_its_hint) {
    key_down(key_codes::left_ctrl);
    late_physical = GetParam().physical;
    wait_calls = 0;
    set_physical_key_wait(late_hint_wait);
    toolkit_character_event(13, 1, true);
    set_physical_key_wait(nullptr);
    EXPECT_EQ(waiting_pairs(), GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    keys, late_hint_test,
    ::testing::Values(late_hint_case{"enter", physical_keys::enter, {{10, 28}}},
                      late_hint_case{"m", physical_keys::other, {{13, 50}}},
                      late_hint_case{"never", -1, {{13, 50}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(character_hints_test, plain_keys_never_wait_for_a_hint) {
    wait_calls = 0;
    late_physical = -1;
    set_physical_key_wait(late_hint_wait);
    chr(13);
    chr(8);
    chr('a');
    set_physical_key_wait(nullptr);
    EXPECT_EQ(wait_calls, 0);
    EXPECT_EQ(waiting_pairs(), (pair_list{{13, 28}, {8, 14}, {97, 30}}));
}

TEST_F(character_hints_test, hints_pair_with_character_events_in_order) {
    key_down(key_codes::left_ctrl);
    physical_key_event(physical_keys::other, 'x', 1); // a key FreeGLUT gave no callback
    physical_key_event(physical_keys::other, 13, 1);  // M
    physical_key_event(physical_keys::enter, 13, 1);  // Return, pressed right after
    toolkit_character_event(13, 1, true);
    toolkit_character_event(13, 1, true);
    EXPECT_EQ(waiting_pairs(), (pair_list{{13, 50}, {10, 28}}));
}

TEST_F(character_hints_test, backspace_released_after_ctrl_releases_what_it_pressed) {
    key_down(key_codes::left_ctrl);
    physical_key_event(physical_keys::backspace, 8, 1);
    toolkit_character_event(8, 1, true);
    EXPECT_TRUE(holds(key_codes::delete_key));
    key_up(key_codes::left_ctrl);
    physical_key_event(physical_keys::backspace, 8, 0);
    toolkit_character_event(8, 0, false);
    EXPECT_TRUE(held_keys_snapshot().empty());
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 147}}));
}

// The window side read other text for a key than the character its toolkit
// delivers (a composed letter, the keypad's point on a layout that gives it
// a comma): the character event types the replacement.
TEST_F(character_hints_test, a_replacing_hint_types_its_codes_instead_of_the_character) {
    const uint8_t point = '.';
    replaced_key_event(',', 1, &point, 1);
    toolkit_character_event(',', 1, false);
    EXPECT_TRUE(holds('.'));
    replaced_key_event(',', 0, &point, 1);
    toolkit_character_event(',', 0, false);
    EXPECT_TRUE(held_keys_snapshot().empty());

    // A dead key taken into a composition types nothing; the key that
    // completes it types the letter, several codes one after the other.
    replaced_key_event('^', 1, nullptr, 0);
    toolkit_character_event('^', 1, false);
    replaced_key_event('^', 0, nullptr, 0);
    toolkit_character_event('^', 0, false);
    const uint8_t letters[] = {130, 225};
    replaced_key_event('e', 1, letters, 2);
    toolkit_character_event('e', 1, true); // Ctrl does nothing to text
    EXPECT_EQ(waiting_pairs(), (pair_list{{'.', 52}, {130, 0}, {225, 0}}));
    EXPECT_TRUE(holds(225));
    EXPECT_FALSE(holds(130));
}

TEST_F(character_hints_test,
       with_every_character_hinted_a_character_waits_for_a_hint_not_yet_read) {
    set_hints_for_every_character(true);
    wait_calls = 0;
    late_physical = -1;
    // The window side has not read the key yet: its hint comes with the wait.
    static const uint8_t point = '.';
    set_physical_key_wait([](int) {
        ++wait_calls;
        if (wait_calls == 1) replaced_key_event(',', 1, &point, 1);
        return wait_calls <= 1;
    });
    toolkit_character_event(',', 1, false);
    EXPECT_EQ(wait_calls, 1);
    EXPECT_EQ(waiting_pairs(), (pair_list{{'.', 52}}));

    // Read ahead: the hints of the keys after this one are waiting, so this
    // key's own is not coming (a plain character types as it is).
    wait_calls = 0;
    physical_key_event(physical_keys::other, 'b', 1);
    toolkit_character_event('a', 1, false);
    EXPECT_EQ(wait_calls, 0);
    // ... and the hint passed over stands for a key that will not wait either.
    toolkit_character_event('b', 1, false);
    EXPECT_EQ(wait_calls, 0);
    set_physical_key_wait(nullptr);
    set_hints_for_every_character(false);
    EXPECT_EQ(waiting_pairs(), (pair_list{{'.', 52}, {'a', 30}, {'b', 48}}));
}

TEST_F(character_hints_test, after_one_wait_in_vain_characters_wait_again_only_once_hints_come) {
    set_hints_for_every_character(true);
    wait_calls = 0;
    set_physical_key_wait([](int) { return ++wait_calls <= 1; });
    chr('1'); // the press waits in vain, the release does not wait
    EXPECT_EQ(wait_calls, 2);
    chr('2');
    EXPECT_EQ(wait_calls, 2) << "the window side is not seeing these keys";
    physical_key_event(physical_keys::other, '3', 1);
    chr('3'); // the press has its hint; the release waits again
    EXPECT_EQ(wait_calls, 3);
    set_physical_key_wait(nullptr);
    set_hints_for_every_character(false);
    EXPECT_EQ(waiting_pairs(), (pair_list{{'1', 2}, {'2', 3}, {'3', 4}}));
}

} // namespace
