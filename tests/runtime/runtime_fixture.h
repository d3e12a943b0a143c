// Shared set-up for the runtime's tests: the fake platform and a clean
// statement frame.
#pragma once

#include "base/statement_frame.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

class runtime_test : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fake = &install_fake_platform();
        fake->reset();
        reset_statement_frame();
    }
    fake_platform* fake = nullptr;
};
