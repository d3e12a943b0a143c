/*
 * Follows a recorded error from the check point to its box and on to the outcome. raise_error
 * stores the code, then event_check, given the line number, shows the box and acts on the answer:
 * yes clears the error and returns, no ends the program through the runtime's shutdown. Codes 300
 * to 313 offer no choice and end after an OK box. Answers are scripted before event_check is
 * called, since it does not return until the box is done. Tests that look at the shutdown also
 * start the runtime's service threads.
 */
#include "runtime/program_end.h"
#include "runtime_fixture.h"
#include "runtime_threads.h"

#include <string>
#include <thread>

namespace {

using report_error_test = runtime_test;

TEST_F(report_error_test, box_names_the_line_the_message_and_asks_to_continue) {
    fake->script_answers({box_answer::yes});
    raise_error(5);
    // The argument is the line number the box shows, and it is also kept in error_line.
    event_check(3);
    auto boxes = fake->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Unhandled Error #5");
    EXPECT_EQ(boxes[0].text, "Line:3\nIllegal function call\nContinue?");
    EXPECT_EQ(boxes[0].buttons, box_buttons::yes_no);
    EXPECT_EQ(statement_frame.error_line, 3);
}

TEST_F(report_error_test, yes_clears_the_error_and_returns) {
    fake->script_answers({box_answer::yes});
    raise_error(5);
    event_check(7);
    EXPECT_EQ(statement_frame.error_code.load(), 0);
    // Both the code and the flag have to be cleared: a code left behind would win over the next
    // statement's error, and a flag left up would call for another check.
    EXPECT_EQ(statement_frame.event_flag.load(), 0);
    EXPECT_EQ(statement_frame.end_requested.load(), 0);
}

TEST_F(report_error_test, a_box_that_could_not_be_shown_counts_as_yes) {
    // No answer is scripted, unlike in the tests above. The error must still be cleared, so that a
    // program with no display to ask on carries on.
    raise_error(13);
    event_check(2);
    EXPECT_EQ(statement_frame.error_code.load(), 0);
    EXPECT_EQ(fake->boxes().back().text, "Line:2\nType mismatch\nContinue?");
}

struct message_case {
    int32_t code;
    const char* message;
};

// Neighbouring rows such as 76 and 77, or 313 and 314, sit on either side of the point where known
// messages stop. 100000 checks that a code far beyond them gets the fallback text too.
const message_case message_cases[] = {
    {1, "NEXT without FOR"},
    {7, "Out of memory"},
    {11, "Unprintable error"}, // critical, never reported here
    {15, "Unprintable error"},
    {37, "Argument-count mismatch"},
    {69, "Communication-buffer overflow"},
    {76, "Path not found"},
    {77, "Unprintable error"},
    {258, "Invalid handle"},
    {299, "Unprintable error"},
    {300, "Memory region out of range"},
    {313, "Source and destination memory have been freed"},
    {314, "Unprintable error"},
    {100000, "Unprintable error"},
};

// Needs neither the fake platform nor a clean frame, because the message depends on the code
// alone.
class error_message_table : public ::testing::TestWithParam<message_case> {};

TEST_P(error_message_table, gives_the_runtime_message) {
    EXPECT_STREQ(error_message(GetParam().code), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(codes, error_message_table, ::testing::ValuesIn(message_cases));

TEST_F(report_error_test, unprintable_error_can_still_be_continued) {
    fake->script_answers({box_answer::yes});
    // 299 is the last code before the range that cannot be continued, so it still gets the yes/no
    // box.
    raise_error(299);
    event_check(16);
    EXPECT_EQ(fake->boxes().back().title, "Unhandled Error #299");
    EXPECT_EQ(fake->boxes().back().text, "Line:16\nUnprintable error\nContinue?");
}

TEST_F(report_error_test, line_number_is_shown_unsigned) {
    fake->script_answers({box_answer::yes});
    raise_error(5);
    // -1 read as an unsigned 32-bit number is 4294967295.
    event_check(-1);
    EXPECT_EQ(fake->boxes().back().text, "Line:4294967295\nIllegal function call\nContinue?");
}

struct memory_error_case {
    int32_t code;
    // A regular expression, so the brackets of the fake's output are escaped.
    const char* expected;
};

// Takes both ends of the range, 300 and 313, so that a limit off by one at either end shows up.
const memory_error_case memory_error_cases[] = {
    {300, "\\[box\\] Critical Error #300: Line:4\nMemory region out of range\n\\[exit 0\\]"},
    {301, "\\[box\\] Critical Error #301: Line:4\nInvalid size\n\\[exit 0\\]"},
    {313, "\\[box\\] Critical Error #313: Line:4\nSource and destination memory have been "
          "freed\n\\[exit 0\\]"},
};

class memory_error_death : public runtime_test,
                           public ::testing::WithParamInterface<memory_error_case> {};

// 300-313 cannot be continued: an OK box without "Continue?", then the end,
// whatever the script would answer.
TEST_P(memory_error_death, shows_an_ok_box_and_ends) {
    // Scripted only to be ignored: a yes must not let the program continue after these codes.
    fake->script_answers({box_answer::yes});
    fake->exit_hook.store(+[](int) {
        // The hook is stored as a plain function, so its lambda can capture nothing and reaches
        // the fake through platform() instead of the fixture.
        auto boxes = static_cast<fake_platform&>(platform()).boxes();
        std::fprintf(stderr, "buttons=%s\n",
                     boxes.back().buttons == box_buttons::ok ? "ok" : "yes_no");
    });
    // Only records the code, so it can stand outside EXPECT_EXIT. In the threadsafe style the
    // child runs the test again from its start and so has the same script, hook and error.
    raise_error(GetParam().code);
    EXPECT_EXIT(event_check(4), ::testing::ExitedWithCode(0),
                std::string(GetParam().expected) + "|buttons=ok");
}

INSTANTIATE_TEST_SUITE_P(codes, memory_error_death, ::testing::ValuesIn(memory_error_cases));

TEST_F(report_error_test, invalid_size_box_offers_only_ok) {
    fake->exit_hook.store(+[](int) {
        auto boxes = static_cast<fake_platform&>(platform()).boxes();
        std::fprintf(stderr, "buttons=%s title=%s\n",
                     boxes.back().buttons == box_buttons::ok ? "ok" : "yes_no",
                     boxes.back().title.c_str());
    });
    raise_error(301);
    // Buttons and title come from one printed line and one pattern, so both must be right.
    EXPECT_EXIT(event_check(4), ::testing::ExitedWithCode(0),
                "buttons=ok title=Critical Error #301");
}

TEST_F(report_error_test, no_ends_the_program_through_the_orderly_shutdown) {
    // The end is timed from just before event_check, since it is the no given inside that call
    // that starts it. The 3 includes bit 1, so the program thread must have parked as well.
    EXPECT_EXIT(
        {
            fake->script_answers({box_answer::no});
            start_runtime_without_window(*fake);
            raise_error(5);
            ask_to_end_now();
            event_check(3);
            std::fputs("event_check returned\n", stderr);
        },
        ::testing::ExitedWithCode(0), "Unhandled Error #5.*\n.*threads_stopped=3 within 200 ms");
}

TEST_F(report_error_test, closing_the_window_while_the_error_box_is_up_ends_at_once) {
    EXPECT_EXIT(
        {
            start_runtime_without_window(*fake);
            fake->hold_boxes.store(true);
            raise_error(5);
            platform_start_thread([] {
                // The held box keeps this call from returning, so it gets a thread of its own and
                // the main thread stays free to ask for the end.
                event_check(3);
                std::fputs("event_check returned\n", stderr);
            });
            while (fake->boxes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ask_to_end_now();
            statement_frame.exit_request.fetch_or(1);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0), "Unhandled Error #5.*\n.*threads_stopped=2 within 200 ms");
}

// The box is released only once stop_flag is set, so the yes comes too late to continue the
// program. The pattern wants the shutdown report directly after the box text; a returning
// event_check could print its own line in between and break the match.
TEST_F(report_error_test, answer_given_after_the_shutdown_began_only_parks) {
    EXPECT_EXIT(
        {
            start_runtime_without_window(*fake);
            fake->script_answers({box_answer::yes});
            fake->hold_boxes.store(true);
            raise_error(5);
            platform_start_thread([] {
                while (!statement_frame.stop_flag.load()) std::this_thread::yield();
                // The runtime is ending: let the box return Yes now.
                static_cast<fake_platform&>(platform()).hold_boxes.store(false);
            });
            ask_to_end_now();
            statement_frame.exit_request.fetch_or(1);
            event_check(3);
            std::fputs("event_check returned\n", stderr);
        },
        ::testing::ExitedWithCode(0), "Continue\\?\nthreads_stopped=3");
}

TEST_F(report_error_test, no_shows_no_end_prompt) {
    EXPECT_EXIT(
        {
            fake->script_answers({box_answer::no});
            start_runtime_without_window(*fake);
            fake->exit_hook.store(+[](int) {
                // Runs just before the process ends, when the page holds its final text. The hook
                // is stored after start_runtime_without_window because that call installs one of
                // its own.
                const image_record* page = display_page_record();
                std::string bottom;
                // Reads the start of the bottom row, keeping the low byte of each cell as its
                // character. With 25 columns read, "Press" is found if it begins in column 21 or
                // earlier.
                for (int col = 1; col <= 25; ++col)
                    bottom += static_cast<char>(read_cell_at(page, 25, col) & 0xFF);
                // end_requested is printed as well, so that the missing prompt is known to belong
                // to an end the answer no asked for.
                std::fprintf(stderr, "end_requested=%d %s\n", statement_frame.end_requested.load(),
                             bottom.find("Press") == std::string::npos ? "no prompt" : "prompt");
            });
            raise_error(5);
            event_check(3);
        },
        ::testing::ExitedWithCode(0), "end_requested=1 no prompt");
}

} // namespace
