/*
 * Checks what raising an error does at once. An ordinary code is only recorded in statement_frame
 * with the event flag set, and no box appears yet. A critical code shows its box and ends the
 * process with exit code 0 from inside raise_error, so those cases run as death tests. The plain
 * alert boxes are checked at the end.
 */
#include "runtime/program_end.h"
#include "runtime_fixture.h"

#include <string>
#include <thread>

namespace {

using raise_error_test = runtime_test;

TEST_F(raise_error_test, first_error_of_a_statement_wins) {
    EXPECT_EQ(raise_error(5), 5);
    // The return value is the code on record, not the one passed in: 53 arrives second and 5 comes
    // back.
    EXPECT_EQ(raise_error(53), 5);
    EXPECT_EQ(statement_frame.error_code.load(), 5);
    EXPECT_EQ(statement_frame.event_flag.load(), 1);
    EXPECT_TRUE(fake->boxes().empty());
}

TEST_F(raise_error_test, zero_or_negative_code_records_illegal_function_call) {
    EXPECT_EQ(raise_error(0), 5);
    // Without this the 5 recorded by the first call would win, and the next check would pass
    // whatever -7 did.
    statement_frame.error_code.store(0);
    EXPECT_EQ(raise_error(-7), 5);
}

TEST_F(raise_error_test, raised_on_another_thread_only_sets_code_and_flag) {
    std::thread([] { raise_error(258); }).join();
    EXPECT_EQ(statement_frame.error_code.load(), 258);
    EXPECT_EQ(statement_frame.event_flag.load(), 1);
}

struct critical_case {
    int32_t code;
    // Out-of-memory titles carry a number: #1 for 257, and the code less 500 from 502 on, so 516
    // shows #16.
    const char* title;
    const char* text;
};

const critical_case critical_cases[] = {
    {11, "Critical Error", "Division by zero"},
    {256, "Critical Error", "Out of stack space"},
    {257, "Critical Error #1", "Out of memory"},
    {260, "Critical Error", "Sub/Function does not exist in dynamic library"},
    {262, "Critical Error", "Function unavailable in VORQA"},
    {270, "Critical Error", "_GL command called outside of SUB _GL's scope"},
    {271, "Critical Error", "END/SYSTEM called within SUB _GL's scope"},
    {502, "Critical Error #2", "Out of memory"},
    {504, "Critical Error #4", "Out of memory"},
    {516, "Critical Error #16", "Out of memory"},
    {518, "Critical Error #18", "Out of memory"},
};

class critical_error_death : public runtime_test,
                             public ::testing::WithParamInterface<critical_case> {};

// The fake prints "[box] title: text" for every box and "[exit N]" as it ends.
TEST_P(critical_error_death, shows_its_box_and_ends_with_code_zero) {
    const critical_case& c = GetParam();
    // The result is a regular expression, hence the escaped brackets. Title and text go in
    // unescaped, so a new row with characters special to a pattern needs care.
    std::string expected = std::string("\\[box\\] ") + c.title + ": " + c.text + "\n\\[exit 0\\]";
    EXPECT_EXIT(raise_error(c.code), ::testing::ExitedWithCode(0), expected);
}

INSTANTIATE_TEST_SUITE_P(table, critical_error_death, ::testing::ValuesIn(critical_cases));

TEST_F(raise_error_test, codes_beside_the_critical_ranges_are_ordinary) {
    // 501 and 519 lie just outside the critical cases 502 to 518, and 255 and 258 on either side
    // of 256 and 257. 300 and 313 are merely recorded here; they end the program only when
    // reported.
    for (int32_t code : {501, 519, 258, 255, 300, 313}) {
        statement_frame.error_code.store(0);
        EXPECT_EQ(raise_error(code), code);
    }
    EXPECT_TRUE(fake->boxes().empty());
}

TEST_F(raise_error_test, critical_code_ends_the_process_even_with_an_error_pending) {
    raise_error(5);
    // The rule that the first error wins does not hold for critical codes: the pending 5 must not
    // swallow the 11.
    EXPECT_EXIT(raise_error(11), ::testing::ExitedWithCode(0), "Division by zero");
}

void raise_out_of_memory() {
    raise_error(512);
}

TEST_F(raise_error_test, critical_code_ends_at_once_from_the_raising_thread) {
    // No window is marked open, so the exit does not have to wait for the main thread to park.
    EXPECT_EXIT(
        {
            platform_set_main_thread();
            platform_start_thread(raise_out_of_memory);
            // The main thread is busy elsewhere and never checks anything.
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0), "\\[box\\] Critical Error #12: Out of memory\n\\[exit 0\\]");
}

TEST(alert, shows_text_or_number_in_an_ok_box_titled_alert) {
    auto& fake = install_fake_platform();
    // There is no fixture here to reset the fake, so boxes from earlier tests may still be listed;
    // the checks count from this size.
    size_t before = fake.boxes().size();
    show_alert("glew: Missing GL version");
    show_alert_number(-42);
    auto boxes = fake.boxes();
    ASSERT_EQ(boxes.size(), before + 2);
    EXPECT_EQ(boxes[before].title, "Alert");
    EXPECT_EQ(boxes[before].text, "glew: Missing GL version");
    EXPECT_EQ(boxes[before].buttons, box_buttons::ok);
    EXPECT_EQ(boxes[before + 1].text, "-42");
}

} // namespace
