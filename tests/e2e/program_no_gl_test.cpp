// A display that offers no double-buffered RGBA mode with a depth buffer (here
// an X server without OpenGL at all): the program ends with exit code 1 before
// any window opens.
#include "harness.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

TEST(no_gl_display, ends_with_exit_code_1_and_no_window) {
    xvfb_server server;
    std::string error;
    ASSERT_TRUE(server.start(1280, 1024, &error, false)) << error;
    child_process program;
    ASSERT_TRUE(program.start(program_path(), {}, server.display_name(), &error)) << error;
    ASSERT_TRUE(program.wait_exit(scaled(15000))) << "still running";
    EXPECT_EQ(program.term_signal(), 0);
    EXPECT_EQ(program.exit_code(), 1);
    x_client x;
    ASSERT_TRUE(x.open(server.display_name()));
    for (const auto& w : x.top_windows()) EXPECT_NE(w.title, "Untitled");
}

} // namespace
} // namespace e2e
