// The window front end where no display is reachable, as on a build machine.
#include "window/window_front_end.h"

#include "platform/front_end.h"
#include "platform/linux_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// DISPLAY goes before the front end is installed, so these tests find no screen even when run from
// a desktop. It is not put back, so later tests in the same process run without it too.
class window_front_end_without_display : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        install_linux_platform();
        install_window_front_end();
    }
    void TearDown() override { install_front_end(nullptr); }
};

TEST_F(window_front_end_without_display, every_key_reads_up_and_off) {
    // Both readings sit in one braced list, which lives until the loop ends, so the reference
    // stays valid.
    for (const key_state_reading& k :
         {current_front_end().read_key_state(), current_front_end().read_lock_toggles()}) {
        EXPECT_FALSE(k.caps_lock || k.num_lock || k.scroll_lock);
        EXPECT_FALSE(k.left_shift || k.right_shift || k.left_ctrl || k.right_ctrl || k.left_alt ||
                     k.right_alt);
    }
}

TEST_F(window_front_end_without_display,
       a_box_that_cannot_be_shown_is_no_answer_and_goes_to_stderr) {
    ::testing::internal::CaptureStderr();
    box_answer a = current_front_end().message_box(
        "Unhandled Error #5", "Line:3\nIllegal function call", box_buttons::yes_no);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, box_answer::none);
    // The search spans the line break, so the text must reach stderr with its lines intact; the
    // title is not checked.
    EXPECT_NE(err.find("Line:3\nIllegal function call"), std::string::npos);
}

TEST_F(window_front_end_without_display, nothing_to_wake_and_no_input_before_the_window) {
    current_front_end().wake(); // no window yet: nothing is sent
    EXPECT_FALSE(current_front_end().input_waiting());
}

} // namespace
