/*
 * Feeds key events into the keyboard pipeline and checks what each one leaves: pairs in the
 * type-ahead ring, signed codes in the key event queue, bytes in the scan code buffer, the list of
 * held keys, the status bytes in conventional memory and the flags of the statement frame. The
 * snapshot readers leave their buffers as they are, but queued_events and typed_strings empty
 * theirs, so a test looks at waiting_pairs before it reads typed keys. The threaded tests near the
 * end run producers and consumers of the same buffers side by side.
 */
#include "input/keyboard.h"
#include "input/keyboard_fixture.h"
#include "runtime/runtime_fixture.h"

#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "strings/string_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class keyboard_test : public keyboard_fixture {
  protected:
    // Sends the press and the release with the same Ctrl state. Tests that look at a key while it
    // is held, or change Ctrl between the two, call character_key_event themselves.
    static void chr(unsigned char c, bool ctrl = false) {
        character_key_event(c, 1, ctrl);
        character_key_event(c, 0, ctrl);
    }
};

// One key seen in every buffer: 53 is the character '5' and 6 its scan code. The release adds no
// pair; it queues the negated code -53 and the scan code plus 128, 6 + 128 = 134.
TEST_F(keyboard_test, typing_five_fills_every_buffer) {
    character_key_event('5', 1, false);
    EXPECT_EQ(waiting_pairs(), (pair_list{{53, 6}}));
    EXPECT_TRUE(holds(53));
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{6}));
    character_key_event('5', 0, false);
    EXPECT_FALSE(holds(53));
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{53, -53}));
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{6, 134}));
    EXPECT_EQ(typed_strings(), (std::vector<std::string>{"5"}));
}

// Control code 1 is mapped back to its letter by adding 96: the queue gets 97 ('a') and the pair
// keeps the control code with the letter's scan code, {1, 30}. Likewise 3 gives 99 and {3, 46}.
TEST_F(keyboard_test, ctrl_letter_is_processed_as_the_letter) {
    key_down(key_codes::left_ctrl);
    // Takes out the event of Ctrl itself, so that the later check sees just the two letters.
    queued_events();
    character_key_event(1, 1, true);
    character_key_event(3, 1, true);
    EXPECT_EQ(waiting_pairs(), (pair_list{{1, 30}, {3, 46}}));
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{97, 99}));
}

// Under Ctrl, 10 stands for the Enter key and carries its scan code 28, while 13 counts as the
// letter M with scan code 50. Code 127 gives {0, 147}, unlike the {0, 83} it types without Ctrl.
TEST_F(keyboard_test, ctrl_enter_and_ctrl_backspace) {
    key_down(key_codes::right_ctrl);
    chr(10, true);
    chr(127, true); // Ctrl+Backspace arrives as DEL
    chr(13, true);  // a control code: Ctrl+M
    EXPECT_EQ(waiting_pairs(), (pair_list{{10, 28}, {0, 147}, {13, 50}}));
}

// A front end that can tell which key typed 8 says so: Backspace pressed
// under Ctrl and released after it still releases what it pressed. (Every
// case of 13 and 8 with and without the key is in the window's matching,
// tests/window/character_hints_test.cpp.)
TEST_F(keyboard_test, backspace_released_after_ctrl_releases_what_it_pressed) {
    // The press under Ctrl is held as delete_key, but the release arrives as a plain 8. Matching
    // the release by its code alone would look for another key and leave delete_key held; the
    // physical key argument ties the two together.
    key_down(key_codes::left_ctrl);
    character_key_event(8, 1, true, physical_keys::backspace);
    EXPECT_TRUE(holds(key_codes::delete_key));
    key_up(key_codes::left_ctrl);
    character_key_event(8, 0, false, physical_keys::backspace);
    EXPECT_TRUE(held_keys_snapshot().empty());
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 147}}));
}

// Text read for a key in place of its character: a press types every code
// but the last and holds the last; the release releases them.
TEST_F(keyboard_test, a_text_key_types_its_codes) {
    const uint8_t letters[] = {130, 225};
    text_key_event(1, letters, 2);
    EXPECT_EQ(waiting_pairs(), (pair_list{{130, 0}, {225, 0}}));
    EXPECT_TRUE(holds(225));
    EXPECT_FALSE(holds(130));
    text_key_event(0, letters, 2);
    EXPECT_TRUE(held_keys_snapshot().empty());
}

// The code is the second byte of the typed pair times 256: 0x3B00 is 59 * 256, and the pair is {0,
// 59}.
struct special_case {
    key_code code;
    int scan;
};
class special_key_test : public keyboard_test,
                         public ::testing::WithParamInterface<special_case> {};

// The expected string is built from a character list because its first byte is NUL, where a plain
// C string would end.
TEST_P(special_key_test, types_an_extended_pair_read_as_two_bytes) {
    key_down(GetParam().code);
    key_up(GetParam().code);
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, GetParam().scan}}));
    EXPECT_EQ(typed_strings(),
              (std::vector<std::string>{std::string{'\0', char(GetParam().scan)}}));
}

// For 0x8500, the F11 key, the pair carries 0x85, which is not its scan code: key_table gives that
// key scan code 87.
INSTANTIATE_TEST_SUITE_P(keys, special_key_test,
                         ::testing::Values(special_case{0x3B00, 59}, special_case{0x4400, 68},
                                           special_case{0x8500, 0x85}, special_case{0x8600, 0x86},
                                           special_case{0x4B00, 75}, special_case{0x4800, 72},
                                           special_case{0x4D00, 77}, special_case{0x5000, 80},
                                           special_case{0x4900, 73}, special_case{0x5100, 81},
                                           special_case{0x4700, 71}, special_case{0x4F00, 79},
                                           special_case{0x5200, 82}));

TEST_F(keyboard_test, delete_arrives_as_del_and_types_its_extended_pair) {
    chr(127);
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 83}}));
}

// Both ways in must give the same pair: a Tab character while Shift is in the held list, and
// shift_tab_event with no Shift held. The 15 is the high byte of Tab's shift value 0x0F00 in
// key_table.
TEST_F(keyboard_test, shift_tab_types_0_15) {
    key_down(key_codes::left_shift);
    chr(9);
    key_up(key_codes::left_shift);
    shift_tab_event(1); // X11 path: Shift's own event not seen yet
    shift_tab_event(0);
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 15}, {0, 15}}));
}

TEST_F(keyboard_test, shift_comes_from_the_held_keys_not_the_modifiers) {
    // A window system may report Caps Lock as Shift: only held Shift keys count.
    chr(9);
    chr(1, true); // Ctrl+a with Caps Lock on
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{9, -9, 97, -97}));
    key_down(key_codes::right_shift);
    chr(1, true);
    // The same control code 1 now queues 65 instead of 97, since a Shift key is in the held list;
    // 100303 is that key's own press.
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{100303, 65, -65}));
}

TEST_F(keyboard_test, alt_letter_types_its_scan_code_and_alt_combinations_type_nothing) {
    key_down(key_codes::left_alt);
    chr('x');
    chr(9);
    chr(' ');
    chr(27);
    key_up(key_codes::left_alt);
    key_down(key_codes::left_ctrl);
    chr('1', true);
    // Of all these keys only Alt+x leaves a pair, a zero and the scan code 45. Tab, space and
    // Escape under Alt, and the digit under Ctrl, type nothing.
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 45}}));
}

// These characters have no scan code, so besides the zero in the pair they add no byte to the scan
// code buffer, neither for the press nor for the release.
TEST_F(keyboard_test, high_characters_type_with_scan_code_zero) {
    chr(200);
    chr(128);
    chr(255);
    EXPECT_EQ(waiting_pairs(), (pair_list{{200, 0}, {128, 0}, {255, 0}}));
    EXPECT_TRUE(scan_code_buffer_snapshot().empty());
}

TEST_F(keyboard_test, escape_types_27_1) {
    chr(27);
    EXPECT_EQ(waiting_pairs(), (pair_list{{27, 1}}));
}

// When the ring is full the new key is dropped and the older ones stay, so 'a' to 'o' survive and
// 'p' is lost. The scan code buffer and the key event queue do the opposite and give up their
// oldest entry.
TEST_F(keyboard_test, fifteen_pairs_fit_and_the_sixteenth_key_is_lost) {
    const std::string keys = "abcdefghijklmnop"; // 16
    for (char c : keys) chr(static_cast<unsigned char>(c));
    auto typed = typed_strings();
    ASSERT_EQ(typed.size(), 15u);
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(typed[i], std::string(1, keys[i]));
    chr('q'); // room again after reading
    EXPECT_EQ(typed_strings(), (std::vector<std::string>{"q"}));
}

// Three presses without a release between them are a repeat: each types a pair and queues 97, but
// the scan code buffer gets a single 30, and 158 (30 + 128) on release.
TEST_F(keyboard_test, auto_repeat_types_and_queues_but_makes_once) {
    for (int i = 0; i < 3; ++i) character_key_event('a', 1, false);
    character_key_event('a', 0, false);
    EXPECT_EQ(waiting_pairs(), (pair_list{{97, 30}, {97, 30}, {97, 30}}));
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{97, 97, 97, -97}));
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{30, 158}));
}

// The key that ends a pause is held but leaves no pair, no queued press and no make code. Its
// release is reported in full, which is why -120 and 45 + 128 turn up without their counterparts.
// The press of Pause is not queued either, just its release.
TEST_F(keyboard_test, pause_then_a_key_resumes_without_typing_it) {
    EXPECT_EQ(window_event_hook(window_event::pause_or_break, key_codes::pause, 1), 0);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 1);
    EXPECT_EQ(statement_frame.event_flag.load(), 1);
    EXPECT_EQ(window_event_hook(window_event::pause_or_break, key_codes::pause, -1), 0);
    character_key_event('x', 1, false);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 0);
    EXPECT_TRUE(holds('x'));
    character_key_event('x', 0, false);
    EXPECT_TRUE(waiting_pairs().empty());
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{-key_codes::pause, -120}));
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{45 + 128}));
}

TEST_F(keyboard_test, ctrl_num_lock_pauses) {
    key_down(key_codes::left_ctrl);
    key_down(key_codes::num_lock);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 1);
}

// The lock keys may reach the keyboard apart from the other keys, before
// the event of the Ctrl pressed just before them: the lock key's own event
// carries the Ctrl state.
TEST_F(keyboard_test, ctrl_num_lock_pauses_even_before_ctrls_own_event) {
    lock_key_down(key_codes::num_lock, 1);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 1);
    EXPECT_TRUE(holds(key_codes::num_lock)); // as the toggle now is: the polling agrees
    // Ctrl's own press comes next; it was pressed before Num Lock.
    key_down(key_codes::left_ctrl);
    // A Ctrl press normally ends a pause. Here Num Lock's event said that Ctrl was down before the
    // held list had it, so the first Ctrl press afterwards is taken as that earlier one and must
    // leave the pause alone.
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 1) << "Ctrl's late press ended the pause";
    key_up(key_codes::left_ctrl);
    // The next key ends it, untyped.
    chr('5');
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 0);
    EXPECT_TRUE(waiting_pairs().empty());
}

// The counterpart of the case above: Ctrl was already held when Num Lock came, so no late press is
// due and the next Ctrl press counts as a new key.
TEST_F(keyboard_test, a_later_ctrl_press_ends_a_pause_as_any_key) {
    key_down(key_codes::left_ctrl);
    lock_key_down(key_codes::num_lock, 1); // Ctrl's event came first this time
    key_up(key_codes::left_ctrl);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 1);
    key_down(key_codes::left_ctrl);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 0);
}

// Without Ctrl the call changes nothing at all. The toggle reaches the held list and the queue
// through poll_lock_keys, so handling it here as well would report it twice.
TEST_F(keyboard_test, num_lock_without_ctrl_is_left_to_the_polling) {
    lock_key_down(key_codes::num_lock, 0);
    EXPECT_EQ(statement_frame.pause_flag.load() & 1, 0);
    EXPECT_FALSE(holds(key_codes::num_lock));
    EXPECT_TRUE(queued_events().empty());
}

TEST_F(keyboard_test, ctrl_scroll_lock_is_break_even_before_ctrls_own_event) {
    lock_key_down(key_codes::scroll_lock_key, 1);
    EXPECT_EQ(statement_frame.end_requested.load(), 1);
    EXPECT_FALSE(holds(key_codes::scroll_lock_on)) << "Break must not toggle Scroll Lock";
    statement_frame.end_requested.store(0);
    // The toggle acts on a first press and not on a repeat, so the key is released before it is
    // pressed again.
    key_up(key_codes::scroll_lock_key);
    lock_key_down(key_codes::scroll_lock_key, 0); // a plain press toggles
    EXPECT_EQ(statement_frame.end_requested.load(), 0);
    EXPECT_TRUE(holds(key_codes::scroll_lock_on));
}

// Key code 0 is held under code_zero. Its pair {0, 0} reads as a single NUL byte, whereas a zero
// followed by a nonzero scan code reads as two bytes.
TEST_F(keyboard_test, code_zero_types_0_0_read_as_one_byte) {
    key_down(0);
    EXPECT_TRUE(holds(key_codes::code_zero));
    key_up(0);
    EXPECT_FALSE(holds(key_codes::code_zero));
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 0}}));
    EXPECT_EQ(typed_strings(), (std::vector<std::string>{std::string(1, '\0')}));
}

// Break sets end_requested and leaves exit_request at 0; a close request is what sets
// exit_request.
TEST_F(keyboard_test, break_and_ctrl_scroll_lock_end_the_program) {
    EXPECT_EQ(window_event_hook(window_event::pause_or_break, key_codes::break_key, 1), 0);
    EXPECT_EQ(statement_frame.end_requested.load(), 1);
    EXPECT_EQ(statement_frame.exit_request.load(), 0);
    window_event_hook(window_event::pause_or_break, key_codes::break_key, -1);
    // Cleared by hand so that the next check proves Ctrl+Scroll Lock sets the flag by itself.
    statement_frame.end_requested.store(0);
    key_down(key_codes::left_ctrl);
    key_down(key_codes::scroll_lock_key); // Ctrl+Scroll Lock
    EXPECT_EQ(statement_frame.end_requested.load(), 1);
    EXPECT_EQ(statement_frame.exit_request.load(), 0);
    EXPECT_TRUE(waiting_pairs().empty());
}

// The hook returns 0 for an event it handled and -1 for one it refused: an unknown kind, or a
// pause_or_break whose key is neither Pause nor Break. A refused 'a' is not typed either.
TEST_F(keyboard_test, window_event_hook_kinds) {
    EXPECT_EQ(window_event_hook(window_event::close_request, 0, 0), 0);
    EXPECT_EQ(statement_frame.exit_request.load(), 1);
    EXPECT_EQ(window_event_hook(window_event::pause_or_break, 'a', 1), -1);
    EXPECT_EQ(window_event_hook(static_cast<window_event>(0), 0, 0), -1);
    EXPECT_EQ(window_event_hook(static_cast<window_event>(3), 0, 0), -1);
    EXPECT_TRUE(waiting_pairs().empty());
}

TEST_F(keyboard_test, alt_enter_asks_for_the_next_full_screen_state_and_types_nothing) {
    fake->full_screen_cycles.store(0);
    key_down(key_codes::left_alt);
    queued_events();
    for (int i = 1; i <= 3; ++i) {
        chr(13);
        EXPECT_EQ(fake->full_screen_cycles.load(), i);
    }
    // With no front end installed the press must be dropped without a call through the null
    // pointer. The fake is put back before the counter is read, and 3 shows that the press was not
    // made up for later.
    install_front_end(nullptr);
    chr(13); // a front end without full screen: nothing happens
    install_front_end(fake);
    EXPECT_EQ(fake->full_screen_cycles.load(), 3);
    EXPECT_TRUE(waiting_pairs().empty());
    // The key ups of Enter are queued; the downs are not.
    for (int32_t e : queued_events()) EXPECT_EQ(e, -13);
}

// The keys pressed, and the values then expected in the status bytes at 0x417, 0x418 and 0x496.
struct flags_case {
    std::vector<key_code> keys;
    uint8_t f417, f418, f496;
};
class keyboard_flags_test : public keyboard_test,
                            public ::testing::WithParamInterface<flags_case> {};

TEST_P(keyboard_flags_test, status_bytes_follow_the_held_keys) {
    for (key_code k : GetParam().keys) key_down(k);
    EXPECT_EQ(conventional_memory[0x417], GetParam().f417);
    EXPECT_EQ(conventional_memory[0x418], GetParam().f418);
    EXPECT_EQ(conventional_memory[0x496], GetParam().f496);
}

// Both Ctrl keys share bit 0x04 of 0x417 and both Alt keys bit 0x08. Which side is down shows
// elsewhere: 100306 and 100308 set bits in 0x418, 100305 and 100307 in 0x496. Bit 0x10 of 0x496 is
// set in every row, even with no key held.
INSTANTIATE_TEST_SUITE_P(keys, keyboard_flags_test,
                         ::testing::Values(flags_case{{}, 0x00, 0x00, 0x10},
                                           flags_case{{100303}, 0x01, 0x00, 0x10},
                                           flags_case{{100304}, 0x02, 0x00, 0x10},
                                           flags_case{{100306}, 0x04, 0x01, 0x10},
                                           flags_case{{100305}, 0x04, 0x00, 0x11},
                                           flags_case{{100308}, 0x08, 0x02, 0x10},
                                           flags_case{{100307}, 0x08, 0x00, 0x12},
                                           flags_case{{100302}, 0x10, 0x10, 0x10},
                                           flags_case{{100300}, 0x20, 0x00, 0x10},
                                           flags_case{{100301}, 0x40, 0x00, 0x10},
                                           flags_case{{0x5200}, 0x80, 0x80, 0x10}));

TEST_F(keyboard_test, insert_toggles_on_a_first_plain_press_only) {
    key_down(0x5200);
    key_down(0x5200); // auto-repeat
    EXPECT_TRUE(holds(key_codes::insert_mode_on));
    key_up(0x5200);
    // After the release, bit 0x80 of 0x417 still shows the insert mode while the same bit of
    // 0x418, which shows the key being down, is clear again.
    EXPECT_EQ(conventional_memory[0x417], 0x80);
    EXPECT_EQ(conventional_memory[0x418], 0x00);
    key_down(0x5200);
    key_up(0x5200);
    EXPECT_FALSE(holds(key_codes::insert_mode_on));
    key_down(key_codes::left_shift);
    key_down(0x5200);
    EXPECT_FALSE(holds(key_codes::insert_mode_on));
    // Toggling and typing are separate: all four presses type {0, 82}, including the repeat and
    // the one under Shift that left the mode as it was.
    EXPECT_EQ(waiting_pairs(), (pair_list{{0, 82}, {0, 82}, {0, 82}, {0, 82}}));
}

TEST_F(keyboard_test, scroll_lock_toggles_on_a_first_press_without_ctrl) {
    key_down(key_codes::scroll_lock_key);
    key_down(key_codes::scroll_lock_key);
    key_up(key_codes::scroll_lock_key);
    EXPECT_TRUE(holds(key_codes::scroll_lock_on));
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{70, 198}));
    EXPECT_EQ(conventional_memory[0x417], 0x10);
    EXPECT_TRUE(waiting_pairs().empty());
}

// Shift swaps what the two forms of keypad 8 type: 100264 changes from {56, 72} to {0, 72} and
// 200008 the other way round.
TEST_F(keyboard_test, keypad_keys_type_by_num_lock_and_shift) {
    key_down(100264); // keypad 8, Num Lock on
    key_down(200008); // keypad 8, Num Lock off
    key_down(100271); // keypad Enter
    key_down(100268); // keypad *
    key_down(key_codes::left_shift);
    key_down(100264);
    key_down(200008);
    EXPECT_EQ(waiting_pairs(),
              (pair_list{{56, 72}, {0, 72}, {13, 28}, {42, 55}, {0, 72}, {56, 72}}));
    // The queued codes ignore Shift: 100264 is queued as 56 and 200008 as 0x4800 both times,
    // although the typed pairs are swapped.
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{56, 0x4800, 13, 42, 100304, 56, 0x4800}));
}

// A held keypad key also answers for the plain key it stands for: 100264 for '8', 200008 for
// 0x4800 and 100271 for 13.
TEST_F(keyboard_test, is_key_down_follows_keypad_twins_one_step) {
    key_down(100264);
    EXPECT_EQ(is_key_down(100264), 1);
    EXPECT_EQ(is_key_down('8'), 1);
    EXPECT_EQ(is_key_down('9'), 0);
    key_down(200008);
    EXPECT_EQ(is_key_down(0x4800), 1);
    key_down(100271);
    EXPECT_EQ(is_key_down(13), 1);
    EXPECT_EQ(is_key_down(0x4A00), 0);
}

TEST_F(keyboard_test, init_keyboard_turns_the_platform_state_into_key_events) {
    // SetUp has already run init_keyboard on an empty key state, so the pipeline is reset before
    // it starts again from the new one.
    reset_keyboard_for_tests();
    key_state_reading k;
    k.caps_lock = k.num_lock = k.scroll_lock = true;
    k.left_shift = true;
    fake->set_key_state(k);
    init_keyboard();
    EXPECT_EQ(held_keys_snapshot(), (std::vector<key_code>{200011, 100304, 100301, 100300}));
    EXPECT_EQ(conventional_memory[0x417], 0x10 | 0x02 | 0x40 | 0x20);
    // Left Shift, Caps Lock and Num Lock each leave a make code, but the Scroll Lock toggle leaves
    // none. The starting state reaches the status bytes and the held list without being queued as
    // events.
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{42, 58, 69}));
    EXPECT_TRUE(queued_events().empty());
    // Head and tail are 16-bit offsets from 0x400 with the low byte first. The ring starts at
    // 0x41E, so both begin at 0x1E, and equal values mean an empty ring.
    EXPECT_EQ(conventional_memory[0x41A], 0x1E);
    EXPECT_EQ(conventional_memory[0x41C], 0x1E);
    EXPECT_EQ(conventional_memory[0x41B], 0);
}

TEST_F(keyboard_test, poll_lock_keys_follows_the_platform_toggles) {
    key_state_reading k;
    k.caps_lock = true;
    k.scroll_lock = true;
    fake->set_key_state(k);
    poll_lock_keys();
    EXPECT_TRUE(holds(key_codes::caps_lock));
    EXPECT_TRUE(holds(key_codes::scroll_lock_on));
    EXPECT_EQ(conventional_memory[0x417], 0x50);
    fake->set_key_state({});
    poll_lock_keys();
    EXPECT_TRUE(held_keys_snapshot().empty());
    // Caps Lock switching on and off is reported as a press and a release, in the queue and as 58
    // and 186. Scroll Lock changes just the held list and its status bit, so it is missing from
    // both.
    EXPECT_EQ(queued_events(), (std::vector<int32_t>{100301, -100301}));
    EXPECT_EQ(scan_code_buffer_snapshot(), (std::vector<uint8_t>{58, 186}));
    EXPECT_EQ(conventional_memory[0x417], 0x00);
}

TEST_F(keyboard_test, read_typed_key_is_empty_while_an_error_is_pending) {
    chr('a');
    statement_frame.error_code.store(5);
    EXPECT_TRUE(typed_strings().empty());
    statement_frame.error_code.store(0);
    // The 'a' typed before the error is still there: the empty reads did not take it out of the
    // ring.
    EXPECT_EQ(typed_strings(), (std::vector<std::string>{"a"}));
}

TEST_F(keyboard_test, full_scan_code_buffer_drops_its_oldest_byte) {
    for (int i = 0; i < 300; ++i) push_scan_make(static_cast<uint8_t>(i % 2 ? 10 : 20));
    auto b = scan_code_buffer_snapshot();
    ASSERT_EQ(b.size(), 256u);
    // Of 300 pushes the first 44 are lost, so the oldest byte left is push 44, an even one with
    // the value 20, and the newest is push 299, with 10.
    EXPECT_EQ(b.front(), 20);
    EXPECT_EQ(b.back(), 10);
}

TEST_F(keyboard_test, full_key_event_queue_drops_its_oldest_entry) {
    // The queue holds 8191 entries, so 8192 presses lose exactly one. Alternating two codes lets
    // the front entry tell which one went.
    for (int i = 1; i <= 8192; ++i) key_down(0x3B00 + ((i & 1) << 8)); // F1, F2 alternately
    auto events = queued_events();
    ASSERT_EQ(events.size(), 8191u);
    EXPECT_EQ(events.front(), 0x3B00); // entry 1 (F2) was lost, entry 2 (F1) is the oldest
}

TEST(key_table, rows_as_tabled) {
    // 256 rows for characters, 256 for extended keys at 256 + n, and 16 from 512 on. A value with
    // a zero low byte is an extended key whose second typed byte is the high byte, as 44 * 256 is
    // for Alt+z.
    EXPECT_EQ(key_table.size(), 528u);
    EXPECT_EQ(key_table['A'].scan, 30);
    EXPECT_EQ(key_table['A'].value[column_ctrl], 1);
    EXPECT_EQ(key_table['z'].value[column_alt], 44 * 256);
    EXPECT_EQ(key_table[9].value[column_shift], 0x0F00);
    EXPECT_EQ(key_table['!'].value[column_normal], '!');
    EXPECT_EQ(key_table['!'].value[column_alt], 0x7800);
    EXPECT_EQ(key_table['"'].scan, 40);
    EXPECT_EQ(key_table[127].scan, 0);
    EXPECT_EQ(key_table[10].scan, 0);
    EXPECT_EQ(key_table[256 + 0x85].scan, 87);
    EXPECT_EQ(key_table[256 + 87].value[column_normal], 0); // F11 is not at its scan code
    EXPECT_EQ(key_table[256 + 68].value[column_alt], 0x7100);
    EXPECT_EQ(key_table[512 + 15].value[column_alt], 0xA600);
    EXPECT_EQ(key_table[512 + 5].value[column_numlock_digit_shift], 0x4C00);
}

TEST(keyboard_memory, fixed_places) {
    // Other tests index conventional_memory with these numbers directly, and programs on a PC find
    // the keyboard state at the same addresses, so the constants cannot move.
    EXPECT_EQ(conventional_address::keyboard_flags_1, 0x417u);
    EXPECT_EQ(conventional_address::keyboard_flags_2, 0x418u);
    EXPECT_EQ(conventional_address::keyboard_flags_3, 0x496u);
    EXPECT_EQ(conventional_address::typed_key_head, 0x41Au);
    EXPECT_EQ(conventional_address::typed_key_tail, 0x41Cu);
    EXPECT_EQ(conventional_address::typed_key_ring, 0x41Eu);
}

// The key buffers' two sides run at once: the main thread types while the
// runtime main-loop thread polls the lock keys and the program thread reads.
TEST_F(keyboard_test, typing_polling_and_reading_run_side_by_side) {
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done.load()) {
            poll_lock_keys();
            (void)is_key_down('a');
        }
    });
    constexpr int total = 3000;
    std::thread typist([&] {
        for (int i = 0; i < total; ++i) {
            unsigned char c = static_cast<unsigned char>('a' + i % 26);
            // Wait for room so no pair is lost.
            while (typed_key_count() >= 14) std::this_thread::yield();
            chr(c);
        }
    });
    std::string got;
    int events = 0;
    // The reader ends on the number of keys received and not on an empty read, since the ring may
    // be empty while the typist is still busy. The 6000 events in total are below the queue's
    // 8191, so none can be dropped.
    while (got.size() < static_cast<size_t>(total)) {
        string_descriptor* s = read_typed_key();
        if (s->length == 1) got.push_back(static_cast<char>(s->text[0]));
        string_release_temporaries(mark, 0);
        while (read_key_event() != 0) ++events;
    }
    // The last pair can be read before its key up is queued, so the typist has to finish before
    // the final drain can count every event.
    typist.join();
    done.store(true);
    poller.join();
    for (int i = 0; i < total; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], 'a' + i % 26) << i;
    while (read_key_event() != 0) ++events;
    EXPECT_EQ(events, 2 * total);
}

// A reader racing a writer that overflows the queue never sees an entry twice
// or out of order.
TEST_F(keyboard_test, overflowing_queue_with_a_reader_stays_in_order) {
    constexpr int total = 20000; // more than twice the queue
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= total; ++i) { // codes that type nothing
            key_down(300000 + i);
            key_up(300000 + i);
        }
        done.store(true);
    });
    // Entry order: +c1, -c1, +c2, -c2, ...
    int64_t last = -1;
    int seen = 0;
    for (;;) {
        // Read before the queue, so that an empty read after a true flag really means the end. In
        // the other order the writer could add entries and set the flag between the two steps, and
        // they would be missed.
        bool was_done = done.load();
        int32_t e = read_key_event();
        if (e == 0) {
            if (was_done) break;
            continue;
        }
        // Gives each entry its place in the written order: +300001 is 2, -300001 is 3, +300002 is
        // 4. Dropped entries make the index jump, while a repeated or misplaced one fails to
        // increase it.
        int64_t index = 2 * (int64_t{e < 0 ? -e : e} - 300000) + (e < 0 ? 1 : 0);
        ASSERT_GT(index, last);
        last = index;
        ++seen;
    }
    writer.join();
    // Overflow drops the oldest entries, so the very last one, the release of code 320000 with
    // index 40001, must arrive, and the reader gets at least one full queue of 8191.
    EXPECT_EQ(last, 2 * int64_t{total} + 1);
    EXPECT_GE(seen, 8191);
}

TEST(types_as_character, keys_the_line_editor_acts_on_are_not_characters) {
    // The range goes one step past both ends of a byte to cover codes that are no character at
    // all. Control codes outside the listed groups, such as 1 to 6 and 14 to 26, do count as
    // characters.
    for (int c = -1; c <= 256; ++c) {
        bool key = c <= 0 || c > 255 || c == 7 || c == 8 || c == 9 || (c >= 10 && c <= 13) ||
                   c == 27 || (c >= 28 && c <= 31);
        EXPECT_EQ(types_as_character(c), !key) << c;
    }
}

} // namespace
