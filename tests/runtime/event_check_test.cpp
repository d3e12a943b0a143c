/*
 * Exercises the check made between program statements: how it treats the event flag, a pause, a
 * pending error, a closed window and a stop request, and how due timers are dispatched. The tests
 * set the shared statement_frame by hand, call the check, then look at the frame and at the boxes
 * the fake recorded. Where the check is expected to block, it runs on a second thread or in a
 * death test child, whose stderr shows how far it got. The timer table lies outside the frame, so
 * dispatcher_test cleans up its entry itself.
 */
#include "runtime/program_end.h"
#include "runtime/service_threads.h"
#include "runtime_fixture.h"
#include "runtime_threads.h"

#include <thread>

namespace {

using event_check_test = runtime_test;

TEST_F(event_check_test, check_point_does_nothing_while_no_event_is_up) {
    raise_error(5);
    // raise_error has just set this flag. Clearing it leaves code 5 recorded with no event up,
    // which shows that the check point goes by the flag and not by the code.
    statement_frame.event_flag.store(0);
    statement_check_point(3);
    EXPECT_EQ(statement_frame.error_code.load(), 5);
    EXPECT_TRUE(fake->boxes().empty());
}

TEST_F(event_check_test, clears_the_event_flag_and_finds_nothing_to_run) {
    statement_frame.event_flag.store(1);
    event_check(1);
    EXPECT_EQ(statement_frame.event_flag.load(), 0);
    EXPECT_TRUE(fake->boxes().empty());
}

TEST_F(event_check_test, pause_holds_the_program_until_a_key_clears_it) {
    statement_frame.pause_flag.store(1);
    statement_frame.event_flag.store(1);
    std::atomic<bool> returned{false};
    std::thread program([&] {
        event_check(5);
        returned.store(true);
    });
    // Let the check loop a few times: it must still be held.
    for (int i = 0; i < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(returned.load());
    statement_frame.pause_flag.store(0);
    // Should the cleared pause go unnoticed, the test would hang here rather than fail.
    program.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(event_check_test, error_raised_while_paused_is_reported_after_the_pause) {
    fake->script_answers({box_answer::yes});
    statement_frame.pause_flag.store(1);
    // Also raises the event flag, so unlike the test above nothing else has to be set for
    // event_check to act.
    raise_error(6);
    std::thread program([] { event_check(9); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fake->boxes().empty());
    statement_frame.pause_flag.store(0);
    program.join();
    ASSERT_EQ(fake->boxes().size(), 1u);
    EXPECT_EQ(fake->boxes()[0].text, "Line:9\nOverflow\nContinue?");
}

// The 3 is the program thread's bit 1, set when it parks, plus 2. The anchored pattern leaves no
// room for "event_check returned", so a check that came back would fail the test.
TEST_F(event_check_test, closing_the_window_while_paused_ends_the_process) {
    EXPECT_EXIT(
        {
            start_runtime_without_window(*fake);
            statement_frame.pause_flag.store(1);
            statement_frame.event_flag.store(1);
            platform_start_thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The time is stored before the request is made, because the exit hook measures
                // from it and reports a missing time as late.
                ask_to_end_now();
                statement_frame.exit_request.fetch_or(1);
            });
            event_check(4);
            std::fputs("event_check returned\n", stderr);
        },
        ::testing::ExitedWithCode(0), "^threads_stopped=3 within 200 ms\n\\[exit 0\\]\n$");
}

// Bit 1 of threads_stopped says the thread has parked. The 50 ms after that give a wrong return
// time to print its line, which the anchored pattern would reject.
TEST_F(event_check_test, stop_seen_at_a_check_point_parks_the_program_thread) {
    EXPECT_EXIT(
        {
            statement_frame.stop_flag.store(1);
            statement_frame.event_flag.store(1);
            platform_start_thread([] {
                event_check(2);
                std::fputs("event_check returned\n", stderr);
            });
            while ((statement_frame.threads_stopped.load() & 1) == 0) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::fputs("parked\n", stderr);
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^parked\n$");
}

// The dispatcher takes due timers whose routine is bound; the dialogue binds
// none, which the other tests cover.
std::atomic<int32_t> routines_run{0};
// Adds the routine's number instead of counting calls, so one total shows which routine ran and
// how often: 7 is routine 7 once, 14 would be twice.
void count_routine(int32_t routine) {
    routines_run.fetch_add(routine);
}

class dispatcher_test : public runtime_test {
  protected:
    void SetUp() override {
        runtime_test::SetUp();
        routines_run.store(0);
        event_dispatch.run_timer_routine = count_routine;
    }
    void TearDown() override {
        // The hook and the timer table outlive the test, so both are undone here to keep later
        // tests from meeting a bound timer.
        event_dispatch.run_timer_routine = nullptr;
        timer_entry& t = service_state.timer_table[0];
        t.routine.store(0);
        t.state.store(0);
        t.pending.store(0);
    }
};

TEST_F(dispatcher_test, runs_a_due_timer_once_and_marks_it_idle) {
    timer_entry& t = service_state.timer_table[0];
    t.in_use.store(1);
    t.routine.store(7);
    t.state.store(1);
    t.pending.store(1);
    dispatch_events();
    EXPECT_EQ(routines_run.load(), 7);
    EXPECT_EQ(t.pending.load(), 0);
    // The first call cleared pending, so this one finds nothing due and the total stays at 7.
    dispatch_events();
    EXPECT_EQ(routines_run.load(), 7);
}

TEST_F(dispatcher_test, stopped_timer_is_not_dispatched) {
    timer_entry& t = service_state.timer_table[0];
    t.in_use.store(1);
    t.routine.store(7);
    t.state.store(2);
    t.pending.store(1);
    dispatch_events();
    EXPECT_EQ(routines_run.load(), 0);
    // The due mark is left in place: a stopped timer is passed over, not consumed.
    EXPECT_EQ(t.pending.load(), 1);
}

} // namespace
