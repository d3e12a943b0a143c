// Shared set-up for the runtime's tests: the fake platform and a clean
// statement frame.
#pragma once

#include "core/frame.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

// Gives tests derived from runtime_test a known start: SetUp installs the fake platform, resets
// its script, boxes, clock and exit hook, then clears the frame. The frame is shared state, so
// values left by an earlier test in the same process would otherwise carry over.
inline void reset_frame_state() {
    frame_state.error_code.store(0);
    frame_state.event_flag.store(0);
    frame_state.current_line_label = 0;
    frame_state.error_line = 0;
    frame_state.stop_flag.store(0);
    frame_state.pause_flag.store(0);
    frame_state.end_requested.store(0);
    frame_state.exit_request.store(0);
    frame_state.exit_trapped.store(0);
    frame_state.threads_stopped.store(0);
    frame_state.program_in_error_box.store(0);
}

class runtime_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs the death test in a freshly started process, since forking alone is unreliable once
        // threads exist.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fake = &install_fake_platform();
        fake->script_answers({});
        fake->clear_boxes();
        fake->real_sleep.store(true);
        fake->clock_value.store(-1);
        fake->before_exit.store(nullptr);
        reset_frame_state();
    }
    fake_platform* fake = nullptr;
};
