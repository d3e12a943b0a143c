// The adding dialogue typed with XTest keys and read back from the window.
#include "program_fixture.h"

using namespace e2e;

namespace {

using dialogue = program_test;

// Types an answer at the prompt waiting on row, and checks it was echoed.
#define ANSWER(row, text)                                                                          \
    do {                                                                                           \
        ASSERT_TRUE(wait_prompt(row)) << s.screen().dump();                                        \
        s.type(std::string(text) + "\n");                                                          \
    } while (0)

TEST_F(dialogue, the_thirteen_line_exchange_then_the_end_prompt_and_one_more_key) {
    ANSWER(3, "3");
    ANSWER(5, "4.5");
    ANSWER(9, "x");
    ANSWER(12, "n");
    ASSERT_TRUE(row_becomes(25, end_prompt));
    text_screen t = s.screen();
    const std::vector<std::string> expected = {
        title_text,    first_question, "? 3",        second_question, "? 4.5", sum_heading, " 7.5",
        more_question, "? x",          wrong_letter, more_question,   "? n",   farewell};
    for (int row = 1; row <= 13; ++row)
        EXPECT_EQ(t.row_trimmed(row), expected[static_cast<size_t>(row - 1)])
            << "row " << row << "\n"
            << t.dump();
    EXPECT_EQ(t.row_text(7).substr(0, 5), " 7.5 ");
    for (int row = 14; row <= 24; ++row)
        EXPECT_EQ(t.row_trimmed(row), "") << "row " << row << "\n" << t.dump();
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            if (t.at(row, col).ch != 32) {
                EXPECT_EQ(t.at(row, col).fg, 7) << "row " << row << " column " << col;
            }

    // The prompt waits for a key and ends the program on it.
    sleep_ms(scaled(300));
    EXPECT_TRUE(s.process().running()) << "ended without a key";
    s.type(" ", 0);
    ending e = watch_end(scaled(10000), false);
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
}

TEST_F(dialogue, sums_of_zero_and_of_a_negative_number) {
    ANSWER(3, "0");
    ANSWER(5, "0");
    ASSERT_TRUE(row_becomes(8, more_question));
    EXPECT_EQ(s.screen().row_text(7).substr(0, 4), " 0  ");
    ANSWER(9, "i");
    ASSERT_TRUE(row_becomes(10, first_question));
    ANSWER(11, "-2");
    ANSWER(13, "1");
    ASSERT_TRUE(row_becomes(16, more_question));
    text_screen t = s.screen();
    EXPECT_EQ(t.row_text(15).substr(0, 4), "-1  ") << t.dump();
    EXPECT_EQ(t.row_trimmed(11), "? -2");
}

TEST_F(dialogue, upper_case_and_empty_answers_are_refused_and_i_starts_again) {
    ANSWER(3, "1");
    ANSWER(5, "2");
    ASSERT_TRUE(row_becomes(8, more_question));
    EXPECT_EQ(s.screen().row_trimmed(7), " 3");
    ANSWER(9, "I");
    ASSERT_TRUE(row_becomes(10, wrong_letter));
    ASSERT_TRUE(row_becomes(11, more_question));
    EXPECT_EQ(s.screen().row_trimmed(9), "? I");
    ANSWER(12, "");
    ASSERT_TRUE(row_becomes(13, wrong_letter));
    ASSERT_TRUE(row_becomes(14, more_question));
    ANSWER(15, "i");
    ASSERT_TRUE(row_becomes(16, first_question));
    ASSERT_TRUE(wait_prompt(17));
    text_screen t = s.screen();
    EXPECT_EQ(t.row_trimmed(15), "? i");
    EXPECT_EQ(t.row_trimmed(18), "") << t.dump();
}

TEST_F(dialogue, keys_typed_before_a_prompt_are_taken_when_it_starts) {
    ASSERT_TRUE(wait_prompt(3));
    // Everything at once: the second number and the answer are typed long
    // before their prompts are printed.
    s.type("3\n4.5\nn\n", 0);
    ASSERT_TRUE(row_becomes(25, end_prompt));
    text_screen t = s.screen();
    EXPECT_EQ(t.row_trimmed(3), "? 3");
    EXPECT_EQ(t.row_trimmed(5), "? 4.5");
    EXPECT_EQ(t.row_trimmed(7), " 7.5");
    EXPECT_EQ(t.row_trimmed(9), "? n");
    EXPECT_EQ(t.row_trimmed(10), farewell) << t.dump();
}

TEST_F(dialogue, pause_holds_the_dialogue_and_the_next_key_resumes_it_untyped) {
    ASSERT_TRUE(wait_prompt(3));
    session::flashes before = s.watch_cursor(3, 3, scaled(1200));
    EXPECT_GE(before.lit.size() + before.dark.size(), 2u)
        << "the cursor does not flash before the pause";
    pause_key();
    sleep_ms(scaled(100));
    // Held: the window keeps its last picture, so the cursor line freezes.
    session::flashes held = s.watch_cursor(3, 3, scaled(1500));
    EXPECT_EQ(held.lit.size() + held.dark.size(), 0u) << "the picture changed while paused";
    // A digit the number would accept resumes the program and is not typed.
    s.type("7", 0);
    sleep_ms(scaled(200));
    s.type("3\n");
    ASSERT_TRUE(row_becomes(4, second_question));
    EXPECT_EQ(s.screen().row_trimmed(3), "? 3");
}

TEST_F(dialogue, break_ends_with_code_0_without_the_end_prompt) {
    ASSERT_TRUE(wait_prompt(3));
    break_key();
    ending e = watch_end(scaled(10000));
    ASSERT_TRUE(e.exited) << "Break did not end the program";
    EXPECT_TRUE(ended_cleanly());
    EXPECT_FALSE(e.end_prompt_seen);
}

// As on a PC keyboard: Ctrl+Scroll Lock is Break, Ctrl+Num Lock is Pause,
// every time, however fast the keys go.
TEST_F(dialogue, ctrl_num_lock_pauses_every_time) {
    ASSERT_TRUE(wait_prompt(3));
    constexpr int tries = 4;
    int paused = 0;
    for (int t = 0; t < tries; ++t) {
        s.x().focus(s.window());
        s.x().tap_with(XK_Control_L, XK_Num_Lock);
        sleep_ms(scaled(150));
        // Paused, the next key only resumes; running, it is typed.
        s.type("5", 0);
        sleep_ms(scaled(150));
        std::string row = s.screen().row_trimmed(3);
        if (row == "?")
            ++paused;
        else
            s.tap(XK_BackSpace);
        sleep_ms(scaled(50));
    }
    EXPECT_EQ(paused, tries) << "Ctrl+Num Lock paused " << paused << " times of " << tries;
    s.type("3\n");
    ASSERT_TRUE(row_becomes(4, second_question));
    EXPECT_EQ(s.screen().row_trimmed(3), "? 3");
}

TEST_F(dialogue, ctrl_scroll_lock_is_break_every_time) {
    const int tries = 3;
    for (int t = 0; t < tries; ++t) {
        if (t > 0) {
            std::string error;
            ASSERT_TRUE(s.launch(program_path(), {}, &error)) << error;
        }
        ASSERT_TRUE(wait_prompt(3)) << "try " << t;
        s.x().focus(s.window());
        s.x().tap_with(XK_Control_L, XK_Scroll_Lock);
        ending e = watch_end(scaled(3000));
        ASSERT_TRUE(e.exited) << "try " << t << ": Ctrl+Scroll Lock did not end the program";
        EXPECT_TRUE(ended_cleanly()) << "try " << t;
        EXPECT_FALSE(e.end_prompt_seen) << "try " << t;
    }
}

TEST_F(dialogue, closing_at_a_prompt_and_at_the_end_prompt_ends_with_code_0) {
    // At the answer prompt: no end prompt may appear on the way out.
    ANSWER(3, "3");
    ANSWER(5, "4");
    ASSERT_TRUE(wait_prompt(9));
    s.close_window();
    ending e = watch_end(scaled(10000));
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
    EXPECT_FALSE(e.end_prompt_seen);
    EXPECT_FALSE(e.window_lost_early)
        << "the window was " << e.window_lost_how << ", " << e.window_lost_before_exit_ms
        << " ms before the process ended";

    // At the end prompt: ends without a key.
    std::string error;
    ASSERT_TRUE(s.launch(program_path(), {}, &error)) << error;
    ANSWER(3, "1");
    ANSWER(5, "1");
    ANSWER(9, "n");
    ASSERT_TRUE(row_becomes(25, end_prompt));
    s.close_window();
    e = watch_end(scaled(10000), false);
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
}

// 1,000 digit keys, as fast as the server takes them.
std::string flood_of_digits() {
    std::string keys;
    for (int i = 0; i < 1000; ++i) keys += static_cast<char>('0' + (i + 1) % 10);
    return keys;
}

void send_flood(session& s, const std::string& keys) {
    s.x().focus(s.window());
    for (const char c : keys) s.x().tap(static_cast<unsigned char>(c));
    s.x().sync();
}

// Row `row` once it has stopped changing for a while (the line editor takes
// one key per 10 ms pass).
std::string settled_row(session& s, int row) {
    std::string seen = s.screen().row_trimmed(row);
    int64_t stable_since = now_ms(), deadline = now_ms() + scaled(20000);
    while (now_ms() - stable_since < scaled(500) && now_ms() < deadline) {
        sleep_ms(20);
        std::string now = s.screen().row_trimmed(row);
        if (now != seen) {
            seen = now;
            stable_since = now_ms();
        }
    }
    return seen;
}

// True when every character of part appears in whole, in order.
bool is_subsequence(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

TEST_F(dialogue, a_flood_while_paused_drops_the_resuming_key_and_keeps_the_next_fifteen) {
    ASSERT_TRUE(wait_prompt(3));
    pause_key();
    sleep_ms(scaled(100));
    const std::string keys = flood_of_digits();
    send_flood(s, keys);
    ASSERT_TRUE(s.process().running()) << s.process().error_output();
    // The first key only resumes. The ring is empty then, so the next 15
    // are all kept, whatever the editor's pace; of the rest, only those
    // that found room in the ring arrive, in the order sent.
    std::string line = settled_row(s, 3);
    ASSERT_EQ(line.substr(0, 2), "? ") << s.screen().dump();
    std::string typed = line.substr(2);
    EXPECT_EQ(typed.substr(0, 15), keys.substr(1, 15)) << s.screen().dump();
    EXPECT_TRUE(is_subsequence(typed.substr(std::min<size_t>(15, typed.size())), keys.substr(16)))
        << typed;
    // Still answering keys afterwards.
    s.type("\n1\n");
    ASSERT_TRUE(row_becomes(8, more_question));
    s.close_window();
    ending e = watch_end(scaled(10000));
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
}

// The program thread held in the unhandled-error box (the test-only build
// raises error 5 inside line 3, the first input, which then reads nothing)
// while the window takes the keys: the ring keeps exactly the first 15
// pairs, and the next input, line 5's after Yes, gets exactly those.
using busy_dialogue = error_box_test;

TEST_F(busy_dialogue, a_flood_while_the_error_box_is_up_keeps_exactly_the_first_fifteen_keys) {
    XID_t box = s.wait_box("Unhandled Error #5", scaled(10000));
    ASSERT_TRUE(box) << s.process().error_output();
    const std::string keys = flood_of_digits();
    send_flood(s, keys);
    // The main thread takes the key events in its own time.
    sleep_ms(scaled(500));
    ASSERT_TRUE(s.process().running()) << s.process().error_output();
    s.answer_box(box, XK_Return);
    ASSERT_TRUE(row_becomes(4, "? " + keys.substr(0, 15)));
    EXPECT_EQ(settled_row(s, 4), "? " + keys.substr(0, 15)) << s.screen().dump();
    EXPECT_EQ(s.screen().row_trimmed(3), second_question);
    EXPECT_EQ(s.screen().row_trimmed(5), "");
    s.type("\n");
    ASSERT_TRUE(row_becomes(7, more_question));
    EXPECT_EQ(s.screen().row_trimmed(5), sum_heading);
    s.close_window();
    ending e = watch_end(scaled(10000));
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
}

} // namespace
