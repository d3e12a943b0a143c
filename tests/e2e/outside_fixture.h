// Runs of the real program that something outside ends: its X server
// killed, its X client killed, its window destroyed. Each run starts a
// server and program of its own and brings the program to one moment of the
// dialogue first.
#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "program_fixture.h"

namespace e2e {

// What a lost connection must leave on stderr, and nothing else.
inline std::string display_lost_line(const std::string& display) {
    return "vorendil: the connection to the X display \"" + display + "\" was lost\n";
}

enum class moment { prompt, end_prompt, paused, error_box };

inline const char* name_of(moment m) {
    switch (m) {
    case moment::prompt: return "prompt";
    case moment::end_prompt: return "end_prompt";
    case moment::paused: return "paused";
    case moment::error_box: return "error_box";
    }
    return "";
}

inline void PrintTo(moment m, std::ostream* os) {
    *os << name_of(m);
}

class outside_test : public ::testing::Test {
  protected:
    void TearDown() override {
        if (s && s->process().running()) s->process().kill_now();
    }

    // A fresh server and program, brought to moment m.
    ::testing::AssertionResult reach(moment m) {
        s = std::make_unique<session>();
        std::string error;
        bool started = m == moment::error_box
                           ? s->start(faults_path(), {"--vorendil-fault=error:5:3"}, &error)
                           : s->start(program_path(), {}, &error);
        if (!started) return ::testing::AssertionFailure() << error;
        if (m == moment::error_box) {
            if (!s->wait_box("Unhandled Error #5", scaled(10000)))
                return ::testing::AssertionFailure() << "no error box";
            return ::testing::AssertionSuccess();
        }
        if (!s->wait_row(3, "?", scaled(10000)))
            return ::testing::AssertionFailure() << "no first prompt:\n" << s->screen().dump();
        if (m == moment::paused) {
            s->tap(XK_Pause);
            sleep_ms(scaled(100));
        } else if (m == moment::end_prompt) {
            s->type("3\n4\nn\n");
            if (!s->wait_row(25, end_prompt, scaled(10000)))
                return ::testing::AssertionFailure() << "no end prompt:\n" << s->screen().dump();
        }
        return ::testing::AssertionSuccess();
    }

    // Waits for the end after something was done to the program at
    // started_ms; the process must end within limit_ms with code and exactly
    // the expected standard error.
    ::testing::AssertionResult ends_with(int code, const std::string& err, int64_t started_ms,
                                         int limit_ms, int64_t* took_ms) {
        child_process& p = s->process();
        if (!p.wait_exit(scaled(10000))) {
            p.kill_now();
            return ::testing::AssertionFailure() << "still running 10 s later; stderr:\n"
                                                 << p.error_output();
        }
        *took_ms = p.exit_seen_ms() - started_ms;
        if (p.term_signal() != 0)
            return ::testing::AssertionFailure()
                   << "ended by signal " << p.term_signal() << "; stderr:\n"
                   << p.error_output();
        if (p.exit_code() != code)
            return ::testing::AssertionFailure() << "exit code " << p.exit_code() << "; stderr:\n"
                                                 << p.error_output();
        if (p.error_output() != err)
            return ::testing::AssertionFailure() << "stderr:\n" << p.error_output();
        // The end came after the last look that found the process running:
        // a look made late on a busy machine is not counted against it.
        const int64_t at_least = std::max<int64_t>(0, p.alive_seen_ms() - started_ms);
        if (at_least > limit_ms)
            return ::testing::AssertionFailure() << "ended only after " << at_least << "-"
                                                 << *took_ms << " ms (limit " << limit_ms << " ms)";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<session> s;
};

// The same at each moment of the dialogue.
class outside_at : public outside_test, public ::testing::WithParamInterface<moment> {
  protected:
    void SetUp() override {
        if (GetParam() == moment::error_box && faults_path().empty())
            GTEST_SKIP() << "vorendil_faults is not built (the error box needs it)";
    }

    // runs times: reach the moment, kill the server, then code 1 with the one
    // line within a second.
    void kill_server_runs(int runs) {
        int64_t worst = 0;
        for (int run = 0; run < runs; ++run) {
            ASSERT_TRUE(reach(GetParam())) << "run " << run;
            const std::string line = display_lost_line(s->display_name());
            int64_t at = now_ms();
            s->kill_server();
            int64_t took = 0;
            ASSERT_TRUE(ends_with(1, line, at, scaled(1000), &took))
                << "run " << run << " of " << runs << ", server killed at the "
                << name_of(GetParam());
            worst = std::max(worst, took);
        }
        std::printf("server killed at the %s: %d runs, worst %lld ms to the end\n",
                    name_of(GetParam()), runs, static_cast<long long>(worst));
    }
};

inline std::string moment_name(const ::testing::TestParamInfo<moment>& i) {
    return name_of(i.param);
}

} // namespace e2e
