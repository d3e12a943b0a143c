// Where the program cannot have its window, and the two options it answers
// without one: a display without OpenGL, no display at all, --help and
// --version.
#include "harness.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>

namespace e2e {
namespace {

// Runs the program to its end without a window; false when it still runs.
bool run_to_end(child_process& program, const std::vector<std::string>& args,
                const std::string& display) {
    std::string error;
    if (!program.start(program_path(), args, display, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return program.wait_exit(scaled(15000));
}

size_t lines_of(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(no_gl_display, ends_with_exit_code_1_the_line_and_a_box_and_no_window) {
    xvfb_server server;
    std::string error;
    ASSERT_TRUE(server.start(1280, 1024, &error, false)) << error;
    x_client x;
    ASSERT_TRUE(x.open(server.display_name()));
    child_process program;
    ASSERT_TRUE(program.start(program_path(), {}, server.display_name(), &error)) << error;
    // The box holds the program until it is answered.
    XID_t box = x.wait_window("Vorendil", 0, scaled(15000));
    ASSERT_NE(box, 0u) << "no message box; stderr: " << program.error_output();
    EXPECT_TRUE(program.running()) << "ended before the box was answered";
    for (const auto& w : x.top_windows()) EXPECT_NE(w.title, "Untitled");
    x.focus(box);
    x.tap(XK_Return);
    ASSERT_TRUE(program.wait_exit(scaled(15000))) << "still running after the box was answered";
    EXPECT_EQ(program.term_signal(), 0);
    EXPECT_EQ(program.exit_code(), 1);
    const std::string err = program.error_output();
    EXPECT_EQ(lines_of(err), 1u) << err;
    EXPECT_EQ(err.rfind("vorendil: the X display \"" + server.display_name() +
                            "\" offers no OpenGL (no GLX extension)",
                        0),
              0u)
        << err;
    EXPECT_EQ(program.standard_output(), "");
}

TEST(no_display, ends_with_exit_code_1_and_one_line_saying_what_to_do) {
    struct display_case {
        std::vector<std::string> args;
        const char* display; // "" leaves DISPLAY unset
        int code;
        const char* says;
    };
    // Displays 3998 and 3999 have no server: nothing listens on their
    // sockets. The toolkit's -display names the display instead of DISPLAY;
    // without a name, and -indirect, it is refused before any display.
    const display_case cases[] = {
        {{}, "", 1, "DISPLAY is not set"},
        {{}, ":3999", 1, "cannot open the X display \":3999\""},
        {{"-display", ":3999"}, ":3998", 1, "cannot open the X display \":3999\""},
        {{"-display", ":3999"}, "", 1, "cannot open the X display \":3999\""},
        {{"-display"}, ":3998", 2, "-display takes the name of an X display"},
        {{"-indirect"}, ":3998", 2, "-indirect (indirect OpenGL rendering) is not supported"},
    };
    for (const display_case& c : cases) {
        child_process program;
        ASSERT_TRUE(run_to_end(program, c.args, c.display)) << "still running";
        EXPECT_EQ(program.term_signal(), 0) << c.says;
        EXPECT_EQ(program.exit_code(), c.code) << c.says;
        const std::string err = program.error_output();
        EXPECT_EQ(lines_of(err), 1u) << err;
        EXPECT_EQ(err.rfind("vorendil: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST(information_options, help_and_version_print_and_end_with_0_without_a_display) {
    struct option_case {
        const char* option;
        const char* starts;
        const char* says;
    };
    const option_case cases[] = {
        {"--help", "Usage: vorendil [--help | --version]\n", "-display NAME"},
        {"--version", "vorendil ", "CC BY-SA 4.0"},
    };
    for (const option_case& c : cases) {
        child_process program;
        ASSERT_TRUE(run_to_end(program, {c.option}, "")) << c.option << " still running";
        EXPECT_EQ(program.exit_code(), 0) << c.option;
        const std::string out = program.standard_output();
        EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(program.error_output(), "") << c.option;
    }
}

} // namespace
} // namespace e2e
