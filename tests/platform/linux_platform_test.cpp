// The Linux services where no display is reachable, as on a build machine.
#include "platform/linux_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class linux_platform_without_display : public ::testing::Test {
  protected:
    void SetUp() override {
        // Removed before the install, so that neither the installation nor a later box can pick up
        // a display from the environment the tests were started in.
        unsetenv("DISPLAY");
        install_linux_platform();
    }
};

TEST_F(linux_platform_without_display, clock_counts_wall_milliseconds_not_cpu_time) {
    int64_t before = platform().monotonic_ms();
    EXPECT_GE(before, 0);
    // Sleeping uses no CPU time, so a CPU-time clock would stand still here.
    platform_sleep(30);
    // Only a lower bound is checked, since a busy machine may wake the sleeper much later than 30
    // ms.
    EXPECT_GE(platform().monotonic_ms() - before, 30);
}

TEST_F(linux_platform_without_display, executable_path_names_this_test_program) {
    std::string path = platform().executable_path();
    // Has to stop the test on failure, because front() on an empty string is undefined.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Tied to the name of the test binary: renaming that program means changing this text.
    EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

TEST_F(linux_platform_without_display, a_box_that_cannot_be_shown_is_no_answer_and_goes_to_stderr) {
    ::testing::internal::CaptureStderr();
    box_answer a = platform_message_box("Unhandled Error #5", "Line:3\nIllegal function call",
                                        box_buttons::yes_no);
    std::string err = ::testing::internal::GetCapturedStderr();
    // none differs from both yes and no, so the caller can tell a box nobody saw from one that was
    // answered.
    EXPECT_EQ(a, box_answer::none);
    EXPECT_NE(err.find("Unhandled Error #5"), std::string::npos);
    EXPECT_NE(err.find("Line:3\nIllegal function call"), std::string::npos);
}

TEST_F(linux_platform_without_display, change_directory_reports_failure) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_NE(platform().change_directory("/no/such/directory/here"), 0);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // The current directory belongs to the whole process, so a failed change has to leave it as it
    // was.
    EXPECT_STREQ(before, after);
}

// Handlers registered with atexit run on a normal exit() but not on _exit(), so their text on
// stderr shows which way the process ended.
TEST(linux_platform_exit_death, exit_from_the_main_thread_runs_exit_processing) {
    EXPECT_EXIT(
        {
            install_linux_platform();
            platform_set_main_thread();
            std::atexit([] { std::fputs("atexit ran\n", stderr); });
            platform_exit(4);
        },
        ::testing::ExitedWithCode(4), "atexit ran");
}

void exit_five() {
    platform_exit(5);
}

TEST(linux_platform_exit_death, exit_from_another_thread_parks_the_main_thread_first) {
    EXPECT_EXIT(
        {
            install_linux_platform();
            platform_set_main_thread();
            platform_set_window_open(true);
            std::atexit([] { std::fputs("atexit ran\n", stderr); });
            platform_start_thread(exit_five);
            for (;;) {
                // The other thread may ask for the exit at any moment, so the safe point is
                // offered again on every pass, about 8 ms apart.
                platform_main_thread_safe_point();
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        },
        ::testing::ExitedWithCode(5), "atexit ran");
}

} // namespace
