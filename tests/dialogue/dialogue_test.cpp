/*
 * Runs the whole dialogue in the child process of a gtest death test, types answers to its
 * numbered inputs and checks how the child ends. The checks are the exit code and a regular
 * expression matched against the child's standard error, which carries the executed source lines,
 * the screen rows and the text of message boxes. A death test fails if its statement returns, so
 * the bodies that end by other means than keys sleep in an endless loop until the dialogue ends
 * the process.
 */
#include "dialogue_harness.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

namespace h = dialogue_harness;
using dialogue_test = runtime_test;

TEST_F(dialogue_test, one_calculation_shows_the_tabled_screen_and_the_end_prompt) {
    EXPECT_EXIT(
        {
            h::start(*fake);
            h::answer(1, "3");
            h::answer(2, "4.5");
            h::answer(3, "x");
            h::answer(4, "n");
            h::press_keys_until_the_end();
        },
        ::testing::ExitedWithCode(0),
        "threads_stopped=3.*\n"
        "lines=1,2,3,4,5,6,7,8,9,10,11,12,13,14,9,10,11,12,15,16\n"
        "temporaries_left_behind=0\n"
        "row1=\\[Vorendil szamologepe\\]\n"
        "row2=\\[irj be egy szamot!\\]\n"
        "row3=\\[\\? 3\\]\n"
        "row4=\\[irj be egy masik szamot!\\]\n"
        "row5=\\[\\? 4.5\\]\n"
        "row6=\\[a 2 szam osszege:\\]\n"
        "row7=\\[ 7.5\\]\n"
        "row8=\\[akarsz meg osszeadni\\? \\(i/n\\)\\]\n"
        "row9=\\[\\? x\\]\n"
        "row10=\\[nem jo betut irtal be!\\]\n"
        "row11=\\[akarsz meg osszeadni\\? \\(i/n\\)\\]\n"
        "row12=\\[\\? n\\]\n"
        "row13=\\[koszonom hogy hasznaltad a szoftvert!\\]\n"
        ".*row25=\\[Press any key to continue\\]\n"
        "print_statements_mismatched=none\n");
}

TEST_F(dialogue_test, answer_loop_refuses_all_but_lower_case_i_and_n) {
    EXPECT_EXIT(
        {
            h::start(*fake);
            h::answer(1, "3");
            h::answer(2, "4");
            h::answer(3, "I");
            h::answer(4, "");
            h::answer(5, "ii");
            h::answer(6, "i");
            h::answer(7, "-2");
            h::answer(8, "1");
            h::answer(9, "n");
            h::press_keys_until_the_end();
        },
        ::testing::ExitedWithCode(0),
        "lines=1,2,3,4,5,6,7,8,9,10,11,12,13,14,"
        "9,10,11,12,13,14,"
        "9,10,11,12,13,14,"
        "9,10,11,"
        "2,3,4,5,6,7,8,9,10,11,12,15,16\n"
        "temporaries_left_behind=0\n"
        ".*row[0-9]+=\\[-1\\]\n"
        ".*row25=\\[Press any key to continue\\]");
}

// 0 + 0 prints as " 0": the blank stands where a negative sum has its minus sign.
TEST_F(dialogue_test, sums_print_with_a_sign_place_and_a_trailing_space) {
    EXPECT_EXIT(
        {
            h::start(*fake);
            h::answer(1, "0");
            h::answer(2, "0");
            h::answer(3, "n");
            h::press_keys_until_the_end();
        },
        ::testing::ExitedWithCode(0), "row7=\\[ 0\\]\n");
}

TEST_F(dialogue_test, error_in_a_print_statement_skips_its_text_and_yes_goes_on) {
    EXPECT_EXIT(
        {
            fake->script_answers({box_answer::yes});
            h::failing_line.store(7);
            h::start(*fake);
            h::answer(1, "3");
            h::answer(2, "4.5");
            h::answer(3, "n");
            h::press_keys_until_the_end();
        },
        ::testing::ExitedWithCode(0),
        "\\[box\\] Unhandled Error #5: Line:7\nIllegal function call\nContinue\\?\n"
        ".*lines=1,2,3,4,5,6,7,8,9,10,11,12,15,16\n"
        ".*row5=\\[\\? 4.5\\]\n"
        "row6=\\[ 7.5\\]\n"
        "row7=\\[akarsz meg osszeadni\\? \\(i/n\\)\\]\n");
}

TEST_F(dialogue_test, no_in_the_error_box_ends_without_the_end_prompt) {
    EXPECT_EXIT(
        {
            fake->script_answers({box_answer::no});
            h::failing_line.store(1);
            h::start(*fake);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0),
        "threads_stopped=3.*\nlines=1\n.*row1=\\[\\]\n(row[0-9]+=\\[\\]\n)*row25=\\[\\]\n");
}

TEST_F(dialogue_test, closing_the_window_at_a_prompt_ends_at_once_without_the_end_prompt) {
    EXPECT_EXIT(
        {
            h::start(*fake);
            while (h::inputs_reached.load() < 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ask_to_end_now();
            statement_frame.exit_request.fetch_or(1);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0),
        "threads_stopped=3 within 200 ms\nlines=1,2,3\n.*row3=\\[\\?\\]\n.*row25=\\[\\]\n");
}

// Row 25 is polled for the prompt, so the request cannot come while the last lines still run.
TEST_F(dialogue_test, closing_the_window_at_the_end_prompt_ends_without_a_key) {
    EXPECT_EXIT(
        {
            h::start(*fake);
            h::answer(1, "1");
            h::answer(2, "2");
            h::answer(3, "n");
            while (h::row_text(25) != "Press any key to continue")
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ask_to_end_now();
            statement_frame.exit_request.fetch_or(1);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0), "threads_stopped=3 within 200 ms\n");
}

// The answer and five more keys, all in the ring before the answer's line
// input reads any of them: typed as the statement begins, on its own thread.
void type_answer_with_five_more_keys(int32_t source_line, int32_t phase) {
    h::record_statement(source_line, phase);
    // The carriage return ends the answer "n", which leaves "abcde" unread when the end prompt
    // comes up.
    if (source_line == 10 && phase == statement_begins) h::type("n\rabcde");
}

// The hook types the answer to input 3, so the body answers two inputs. "still waiting" must come
// before the report of the stopped threads: had the left-over keys ended the prompt within the 400
// ms, that text would be absent.
TEST_F(dialogue_test, keys_typed_before_the_end_prompt_do_not_end_it) {
    EXPECT_EXIT(
        {
            h::start(*fake, type_answer_with_five_more_keys);
            h::answer(1, "1");
            h::answer(2, "2");
            while (h::row_text(25) != "Press any key to continue")
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::fputs("still waiting\n", stderr);
            h::type("q");
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0), "still waiting\n.*threads_stopped=3");
}

} // namespace

namespace {

// The x87 precision-control field as the dialogue's thread runs with it.
std::atomic<int> precision_control{-1};

void raise_floating_point_exception(int32_t source_line, int32_t phase) {
    if (source_line != 2 || phase != statement_begins) return;
#if defined(__x86_64__) || defined(__i386__)
    unsigned short word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    // Bits 8 and 9 of the x87 control word hold the precision control. A word of 0x037F gives 3,
    // the full 64-bit significand that the test expects.
    precision_control.store((word >> 8) & 3);
#endif
    // Raised once the runtime main-loop thread runs, which shows the box.
    while (!service_state.main_loop_running.load()) std::this_thread::yield();
    // raise sends the signal to the calling thread, so it arrives on the thread that runs the
    // statement.
    std::raise(SIGFPE);
}

void report_precision(int) {
    std::fprintf(stderr, "x87 precision control=%d\n", precision_control.load());
}

TEST_F(dialogue_test, floating_point_exception_is_division_by_zero) {
    EXPECT_EXIT(
        {
            h::start(*fake, raise_floating_point_exception, report_precision);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0),
        "\\[box\\] Critical Error: Division by zero\n"
        "x87 precision control=3\n");
}

} // namespace
