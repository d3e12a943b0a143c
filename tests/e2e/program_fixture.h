// The fixture every end-to-end test of the real program shares: the program
// started in its own Xvfb with the title screen up, and the checks that
// recur (a prompt is waiting, the run ended cleanly, what was seen while it
// ended).
#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

constexpr const char* title_text = "Vorendil szamologepe";
constexpr const char* first_question = "irj be egy szamot!";
constexpr const char* second_question = "irj be egy masik szamot!";
constexpr const char* sum_heading = "a 2 szam osszege:";
constexpr const char* more_question = "akarsz meg osszeadni? (i/n)";
constexpr const char* wrong_letter = "nem jo betut irtal be!";
constexpr const char* farewell = "koszonom hogy hasznaltad a szoftvert!";
constexpr const char* end_prompt = "Press any key to continue";

// The test-only fault-injection program; empty when it is not built.
inline std::string faults_path() {
    const char* v = std::getenv("VORENDIL_E2E_FAULTS");
    if (v && *v) return v;
#ifdef VORENDIL_E2E_FAULTS
    return VORENDIL_E2E_FAULTS;
#else
    return "";
#endif
}

// What a watcher saw between a request to end and the end of the process.
// The process ended between the last look that found it running and the
// reap: a bound on how long the end took is judged by took_at_least_ms, the
// most the watch can say for sure, so that a look made late on a busy
// machine is not counted against the program; took_ms is what was seen.
struct ending {
    bool exited = false;
    int64_t took_ms = 0;            // from the start of the watch to the reap
    int64_t took_at_least_ms = 0;   // from the start of the watch to the last look before it
    bool end_prompt_seen = false;   // on row 25 at any capture
    bool window_lost_early = false; // unmapped or gone while the process lived on
    std::string window_lost_how;    // how it went when early (session::window_loss)
    int64_t window_lost_before_exit_ms = 0;
    // How long the program's threads waited, runnable, for a processor
    // during the watch, added over the threads (as far as the looks saw
    // them); -1 when the kernel does not say.
    int64_t waited_ms = -1;
};

// Waits until row of the session's window shows text (trimmed), with a
// failure message that shows the screen.
inline ::testing::AssertionResult row_becomes(session& s, int row, const std::string& text,
                                              int timeout_ms = 10000) {
    text_screen last;
    if (s.wait_row(row, text, scaled(timeout_ms), &last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "row " << row << " never showed \"" << text << "\"; screen:\n"
           << last.dump();
}

// Waits up to 5 s (scaled) until the session's window is w x h; returns the
// geometry it saw last.
inline window_geometry wait_window_size(session& s, int w, int h) {
    const int64_t deadline = now_ms() + scaled(5000);
    window_geometry g;
    do {
        g = s.x().geometry(s.window());
        if (g.width == w && g.height == h) break;
        sleep_ms(10);
    } while (now_ms() < deadline);
    return g;
}

class program_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(s.start(program(), args(), &error, "Untitled", options())) << error;
        text_screen last;
        ASSERT_TRUE(s.wait_row(1, title_text, scaled(10000), &last)) << last.dump();
    }
    void TearDown() override {
        if (s.process().running()) s.process().kill_now();
        // A sanitizer report (or any other complaint) fails the test even when
        // the run itself was ended by the test.
        std::string err = s.process().error_output();
        if (!err.empty()) ADD_FAILURE() << "the program wrote to standard error:\n" << err;
    }
    virtual std::string program() { return program_path(); }
    virtual std::vector<std::string> args() { return {}; }
    virtual launch_options options() { return {}; }

    // Waits until row shows the "? " prompt with nothing typed after it.
    ::testing::AssertionResult wait_prompt(int row, text_screen* last = nullptr) {
        text_screen seen;
        if (s.wait_row(row, "?", scaled(10000), &seen)) {
            if (last) *last = seen;
            return ::testing::AssertionSuccess();
        }
        if (last) *last = seen;
        return ::testing::AssertionFailure()
               << "no prompt in row " << row << ":\n"
               << seen.dump() << "program " << s.process().state_report();
    }
    // Waits until row shows text (trimmed), with a failure message.
    ::testing::AssertionResult row_becomes(int row, const std::string& text,
                                           int timeout_ms = 10000) {
        return e2e::row_becomes(s, row, text, timeout_ms);
    }

    // Watches the window and row 25 until the process ends or timeout_ms.
    ending watch_end(int timeout_ms, bool look_for_prompt = true) {
        ending e;
        int64_t start = now_ms(), deadline = start + timeout_ms;
        int64_t lost_at = 0;
        image row25;
        processor_waits waits;
        waits.look(s.process().pid());
        while (s.process().running()) {
            if (now_ms() >= deadline) return e;
            waits.look(s.process().pid());
            window_geometry g = s.x().geometry(s.window());
            if ((!g.exists || !g.viewable) && lost_at == 0) {
                lost_at = now_ms();
                e.window_lost_how = s.window_loss(g.exists);
                e.window_lost_early = !e.window_lost_how.empty();
            }
            if (look_for_prompt && g.exists && s.x().capture(s.window(), &row25, 0, 384, 640, 16)) {
                text_screen one = decode_screen(row25, s.font(), 80, 1);
                if (one.row_trimmed(1) == end_prompt) e.end_prompt_seen = true;
            }
            sleep_ms(look_for_prompt ? 5 : 1);
        }
        e.exited = true;
        e.waited_ms = waits.total_ms();
        e.took_ms = s.process().exit_seen_ms() - start;
        e.took_at_least_ms = std::max<int64_t>(0, s.process().alive_seen_ms() - start);
        if (lost_at) e.window_lost_before_exit_ms = s.process().exit_seen_ms() - lost_at;
        return e;
    }

    // Exit code 0, no signal, nothing on standard error.
    ::testing::AssertionResult ended_cleanly() {
        child_process& p = s.process();
        if (p.running()) return ::testing::AssertionFailure() << "still running";
        if (p.term_signal() != 0)
            return ::testing::AssertionFailure()
                   << "ended by signal " << p.term_signal() << "; stderr:\n"
                   << p.error_output();
        if (p.exit_code() != 0)
            return ::testing::AssertionFailure() << "exit code " << p.exit_code() << "; stderr:\n"
                                                 << p.error_output();
        std::string err = p.error_output();
        if (!err.empty()) return ::testing::AssertionFailure() << "error output:\n" << err;
        return ::testing::AssertionSuccess();
    }

    // Alt+Enter, Pause and Break as keys on the window.
    void alt_enter() {
        s.x().focus(s.window());
        s.x().tap_with(XK_Alt_L, XK_Return);
    }
    void pause_key() { s.tap(XK_Pause); }
    void break_key() {
        s.x().focus(s.window());
        s.x().tap_with(XK_Control_L, XK_Pause);
    }

    session s;
};

// The test-only build with the unhandled-error box of error 5 raised inside
// line 3, the first input: the box comes up as soon as the dialogue asks.
class error_box_test : public program_test {
  protected:
    void SetUp() override {
        if (faults_path().empty())
            GTEST_SKIP()
                << "vorendil_faults is not built (configure with -DVORENDIL_FAULT_INJECTION=ON)";
        std::string error;
        ASSERT_TRUE(s.start(faults_path(), {"--vorendil-fault=error:5:3"}, &error)) << error;
    }
};

} // namespace e2e
