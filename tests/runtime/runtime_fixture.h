// Shared set-up for the runtime's tests: the fake platform and a clean
// statement frame.
#pragma once

#include "base/statement_frame.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

inline void reset_statement_frame() {
    statement_frame.error_code.store(0);
    statement_frame.event_flag.store(0);
    statement_frame.current_line_label = 0;
    statement_frame.error_line = 0;
    statement_frame.stop_flag.store(0);
    statement_frame.pause_flag.store(0);
    statement_frame.end_requested.store(0);
    statement_frame.exit_request.store(0);
    statement_frame.exit_trapped.store(0);
    statement_frame.threads_stopped.store(0);
    statement_frame.program_in_error_box.store(0);
}

class runtime_test : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fake = &install_fake_platform();
        fake->script_answers({});
        fake->clear_boxes();
        fake->real_sleep.store(true);
        fake->clock_value.store(-1);
        fake->before_exit.store(nullptr);
        reset_statement_frame();
    }
    fake_platform* fake = nullptr;
};
