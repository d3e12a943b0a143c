// Faults injected into the real program through its test-only build
// (vorendil_faults, configured with -DVORENDIL_FAULT_INJECTION=ON and given
// --vorendil-fault=WHAT): the real message boxes, found by their titles and
// answered with XTest keys, and how each answer continues or ends the run.
// Skipped when that program is not built.
#include <csignal>

#include "program_fixture.h"

using namespace e2e;

namespace {

class faults : public program_test {
  protected:
    void SetUp() override {
        if (faults_path().empty())
            GTEST_SKIP()
                << "vorendil_faults is not built (configure with -DVORENDIL_FAULT_INJECTION=ON)";
    }
    // Starts the fault program and waits for its window.
    void start(const std::string& fault) {
        std::string error;
        ASSERT_TRUE(s.start(faults_path(), {"--vorendil-fault=" + fault}, &error)) << error;
    }
    XID_t box(const std::string& title) {
        XID_t b = s.wait_box(title, scaled(10000));
        if (!b) {
            std::string seen;
            for (const auto& t : s.x().top_windows()) seen += " \"" + t.title + "\"";
            ADD_FAILURE() << "no box titled \"" << title << "\"; top-level windows:" << seen
                          << (s.process().running() ? "; the program runs on"
                                                    : "; the program has ended")
                          << "; stderr:\n"
                          << s.process().error_output();
        }
        return b;
    }
    // After the process ended, its box must be gone too.
    ::testing::AssertionResult no_box_left(const std::string& title) {
        int64_t deadline = now_ms() + scaled(2000);
        do {
            bool found = false;
            for (const auto& t : s.x().top_windows())
                found |= t.title == title && t.geometry.viewable;
            if (!found) return ::testing::AssertionSuccess();
            sleep_ms(20);
        } while (now_ms() < deadline);
        return ::testing::AssertionFailure() << "the box \"" << title << "\" outlived the program";
    }
};

TEST_F(faults, an_error_answered_yes_goes_on_with_the_next_statement) {
    // The fault is raised inside line 3 (the first input), past its
    // pre-check, as a real runtime error would be: the input reads nothing
    // and prints no prompt, the check at its end reports the error and,
    // after Yes, line 4 follows. The first number keeps its 0.
    start("error:5:3");
    XID_t b = box("Unhandled Error #5");
    ASSERT_TRUE(b);
    s.answer_box(b, XK_Return);
    ASSERT_TRUE(wait_prompt(4));
    EXPECT_EQ(s.screen().row_trimmed(2), first_question);
    EXPECT_EQ(s.screen().row_trimmed(3), second_question);
    s.type("4\n");
    ASSERT_TRUE(row_becomes(7, more_question));
    EXPECT_EQ(s.screen().row_trimmed(5), sum_heading);
    EXPECT_EQ(s.screen().row_trimmed(6), " 4");
    EXPECT_TRUE(s.process().running());
}

TEST_F(faults, an_error_answered_no_ends_with_code_0_and_no_end_prompt) {
    start("error:5:3");
    XID_t b = box("Unhandled Error #5");
    ASSERT_TRUE(b);
    ASSERT_TRUE(s.click_box_button(b, 1)) << "no No button found";
    ending e = watch_end(scaled(10000));
    ASSERT_TRUE(e.exited) << "still running after No";
    EXPECT_TRUE(ended_cleanly());
    EXPECT_FALSE(e.end_prompt_seen);
    EXPECT_TRUE(no_box_left("Unhandled Error #5"));
}

// One stray key must not end the session: the Yes/No box has no Cancel,
// so Escape does nothing there; Return still answers Yes.
TEST_F(faults, escape_does_nothing_in_the_error_box_and_return_answers_yes) {
    start("error:5:3");
    XID_t b = box("Unhandled Error #5");
    ASSERT_TRUE(b);
    s.answer_box(b, XK_Escape);
    sleep_ms(scaled(500));
    EXPECT_TRUE(s.process().running()) << "Escape ended the program";
    EXPECT_TRUE(s.x().geometry(b).viewable) << "Escape took the box away";
    s.answer_box(b, XK_Return);
    ASSERT_TRUE(wait_prompt(4));
    EXPECT_TRUE(s.process().running());
}

// Closed through the window manager, the box gives no answer, which counts
// as Yes: the program goes on, quietly.
TEST_F(faults, closing_the_error_box_itself_goes_on_with_the_next_statement) {
    start("error:5:3");
    XID_t b = box("Unhandled Error #5");
    ASSERT_TRUE(b);
    s.x().send_delete(b);
    ASSERT_TRUE(wait_prompt(4));
    EXPECT_EQ(s.screen().row_trimmed(3), second_question);
    EXPECT_TRUE(s.process().running());
}

// OK-only boxes keep Escape as OK.
TEST_F(faults, escape_answers_a_critical_box) {
    start("critical:301:3");
    XID_t b = box("Critical Error #301");
    ASSERT_TRUE(b);
    s.answer_box(b, XK_Escape);
    ASSERT_TRUE(s.process().wait_exit(scaled(10000))) << "still running after Escape";
    EXPECT_TRUE(ended_cleanly());
}

TEST_F(faults, an_error_in_a_print_statement_suppresses_its_text) {
    start("error:5:2");
    XID_t b = box("Unhandled Error #5");
    ASSERT_TRUE(b);
    s.answer_box(b, XK_Return);
    // Line 2's question is not printed; line 3's prompt follows the title.
    // (The box covers the window: its pixels are read once it has gone.)
    ASSERT_TRUE(wait_prompt(2));
    EXPECT_EQ(s.screen().row_trimmed(1), title_text);
    EXPECT_EQ(s.screen().row_trimmed(3), "");
}

struct ending_box {
    const char* fault;
    const char* title;
};

void PrintTo(const ending_box& b, std::ostream* os) {
    *os << b.fault;
}

class critical_box : public faults, public ::testing::WithParamInterface<ending_box> {};

TEST_P(critical_box, shows_its_box_and_ok_ends_with_code_0) {
    start(GetParam().fault);
    XID_t b = box(GetParam().title);
    ASSERT_TRUE(b);
    s.answer_box(b, XK_Return);
    ASSERT_TRUE(s.process().wait_exit(scaled(10000))) << "still running after OK";
    EXPECT_TRUE(ended_cleanly());
    EXPECT_TRUE(no_box_left(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(faults, critical_box,
                         ::testing::Values(ending_box{"critical:301:3", "Critical Error #301"},
                                           ending_box{"alloc:516", "Critical Error #16"},
                                           ending_box{"alloc:517", "Critical Error #17"},
                                           ending_box{"alloc:512", "Critical Error #12"}),
                         [](const ::testing::TestParamInfo<ending_box>& i) {
                             std::string n = i.param.fault;
                             for (char& c : n)
                                 if (c == ':') c = '_';
                             return n;
                         });

// A runtime thread waits in a box (the runtime main-loop thread in an alert
// of frame production, the program thread in the unhandled-error box): a
// close request still ends the process, and the box goes with it. What this
// shows is that the box does not hold the close up. The box comes with the
// first statement, while the window may still be drawing its first frames
// beside the other tests of a parallel run; the 200 ms close is timed alone,
// after the first prompt, in the timing tests.
class closing_with_a_box : public faults, public ::testing::WithParamInterface<ending_box> {};

TEST_P(closing_with_a_box, ends_with_code_0_and_takes_the_box_along) {
    start(GetParam().fault);
    XID_t b = box(GetParam().title);
    ASSERT_TRUE(b);
    s.close_window();
    ending e = watch_end(scaled(10000), false);
    ASSERT_TRUE(e.exited) << "the close request did not end the program while " << GetParam().title
                          << " was up";
    EXPECT_TRUE(ended_cleanly());
    EXPECT_LE(e.took_at_least_ms, scaled(1000))
        << "ended between " << e.took_at_least_ms << " and " << e.took_ms << " ms after the close";
    EXPECT_TRUE(no_box_left(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(faults, closing_with_a_box,
                         ::testing::Values(ending_box{"alert:3", "Alert"},
                                           ending_box{"error:5:3", "Unhandled Error #5"}),
                         [](const ::testing::TestParamInfo<ending_box>& i) {
                             return std::string(i.param.fault[0] == 'a'
                                                    ? "alert_of_frame_production"
                                                    : "unhandled_error_box");
                         });

} // namespace

namespace {

// A floating-point-exception signal sent from outside: "Division by zero",
// and while that box is up the window can still be closed.
class division_box : public program_test {};

TEST_F(division_box, an_outside_sigfpe_shows_division_by_zero_and_a_close_ends_with_code_0) {
    ASSERT_TRUE(wait_prompt(3));
    ASSERT_EQ(kill(s.process().pid(), SIGFPE), 0);
    XID_t b = s.wait_box("Critical Error", scaled(10000));
    ASSERT_TRUE(b) << "no box; the program " << (s.process().running() ? "runs on" : "ended");
    sleep_ms(50);
    s.close_window();
    ending e = watch_end(scaled(10000), false);
    ASSERT_TRUE(e.exited) << "the close request did not end the program while its box was up";
    EXPECT_TRUE(ended_cleanly());
    EXPECT_LE(e.took_at_least_ms, scaled(1000))
        << "ended between " << e.took_at_least_ms << " and " << e.took_ms << " ms after the close";
}

TEST_F(division_box, an_outside_sigfpe_answered_ok_ends_with_code_0) {
    ASSERT_TRUE(wait_prompt(3));
    ASSERT_EQ(kill(s.process().pid(), SIGFPE), 0);
    XID_t b = s.wait_box("Critical Error", scaled(10000));
    ASSERT_TRUE(b);
    s.answer_box(b, XK_Return);
    ASSERT_TRUE(s.process().wait_exit(scaled(10000))) << "still running after OK";
    EXPECT_TRUE(ended_cleanly());
}

} // namespace
