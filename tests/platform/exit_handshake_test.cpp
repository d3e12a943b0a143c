// Ending the process from a thread other than the main thread once the
// window is open: the main thread must park at its safe point first.
#include "platform/fake_platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void exit_seven() {
    platform_exit(7);
}

// The fake calls this on the exiting thread just before the process ends;
// reaching it means the main thread answered the park request.
void report_reached_exit(int code) {
    std::fprintf(stderr, "exiting with %d\n", code);
}

[[noreturn]] void run_timer_loop_forever() {
    // Stands for the window's 8 ms timer callback.
    for (;;) {
        platform_main_thread_safe_point();
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

TEST(exit_handshake_death, other_thread_parks_the_main_thread_then_exits_with_its_code) {
    EXPECT_EXIT(
        {
            auto& fake = install_fake_platform();
            fake.exit_hook.store(report_reached_exit);
            platform_set_main_thread();
            platform_set_window_open(true);
            platform_start_thread(exit_seven);
            run_timer_loop_forever();
        },
        ::testing::ExitedWithCode(7), "exiting with 7");
}

TEST(exit_handshake_death, main_thread_that_never_parks_still_ends_with_the_code) {
    EXPECT_EXIT(
        {
            install_fake_platform();
            platform_set_main_thread();
            platform_set_window_open(true);
            platform_start_thread(exit_seven);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(exit_handshake_death, before_the_window_exists_exit_is_direct) {
    EXPECT_EXIT(
        {
            auto& fake = install_fake_platform();
            fake.exit_hook.store(report_reached_exit);
            platform_set_main_thread();
            platform_start_thread(exit_seven);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(7), "exiting with 7");
}

std::atomic<bool> start_up_done{false};

void report_whether_start_up_was_done(int code) {
    std::fprintf(stderr, "exiting with %d %s start-up\n", code,
                 start_up_done.load() ? "after" : "during");
}

TEST(exit_handshake_death, during_window_start_up_exit_waits_for_the_window_then_parks) {
    EXPECT_EXIT(
        {
            auto& fake = install_fake_platform();
            fake.exit_hook.store(report_whether_start_up_was_done);
            platform_set_main_thread();
            platform_set_window_starting();
            platform_start_thread(exit_seven);
            // Stands for glutInit and the window's creation, with no safe point.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            start_up_done.store(true);
            platform_set_window_open(true);
            run_timer_loop_forever();
        },
        ::testing::ExitedWithCode(7), "exiting with 7 after start-up");
}

void exit_three() {
    platform_exit(3);
}

TEST(exit_handshake_death, a_second_exiting_thread_waits_for_the_first) {
    EXPECT_EXIT(
        {
            auto& fake = install_fake_platform();
            fake.exit_hook.store(report_reached_exit);
            platform_set_main_thread();
            platform_set_window_open(true);
            platform_start_thread(exit_seven);
            platform_start_thread(exit_three);
            run_timer_loop_forever();
        },
        [](int status) {
            return WIFEXITED(status) && (WEXITSTATUS(status) == 7 || WEXITSTATUS(status) == 3);
        },
        "exiting with [37]");
}

void end_for_a_lost_display() {
    platform_end_now(1, "display lost\n");
}

// A lost display found by several threads at once (each of the process's
// connections has its own thread): one end, one line, the code of the first.
TEST(exit_handshake_death, ending_now_from_several_threads_ends_once_with_one_line) {
    EXPECT_EXIT(
        {
            install_fake_platform();
            platform_set_main_thread();
            platform_set_window_open(true);
            for (int i = 0; i < 4; ++i) platform_start_thread(end_for_a_lost_display);
            end_for_a_lost_display();
        },
        ::testing::ExitedWithCode(1), "^display lost\n$");
}

// Ending now while an orderly exit is already under way on another thread:
// the orderly one finishes; nothing is printed.
TEST(exit_handshake_death, ending_now_during_an_orderly_exit_leaves_it_to_finish) {
    EXPECT_EXIT(
        {
            auto& fake = install_fake_platform();
            fake.exit_hook.store(+[](int code) {
                platform_start_thread(end_for_a_lost_display);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::fprintf(stderr, "exiting with %d\n", code);
            });
            platform_set_main_thread();
            platform_set_window_open(true);
            platform_start_thread(exit_seven);
            run_timer_loop_forever();
        },
        ::testing::ExitedWithCode(7), "^exiting with 7\n\\[exit 7\\]\n$");
}

} // namespace
