// Runs of the real program that something outside ends: its X server
// killed, its X client killed, its window destroyed. Each run starts a
// server and program of its own and brings the program to one moment of the
// dialogue first.
#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "program_fixture.h"

namespace e2e {

// What a lost connection must leave on stderr, and nothing else.
inline std::string display_lost_line(const std::string& display) {
    return "vorendil: the connection to the X display \"" + display + "\" was lost\n";
}

enum class moment { prompt, ending_prompt, paused, error_box };

inline const char* name_of(moment m) {
    switch (m) {
    case moment::prompt: return "prompt";
    case moment::ending_prompt: return "end_prompt";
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
            return ::testing::AssertionFailure()
                   << "no first prompt:\n"
                   << s->screen().dump() << "program " << s->process().state_report();
        if (m == moment::paused) {
            s->tap(XK_Pause);
            sleep_ms(scaled(100));
        } else if (m == moment::ending_prompt) {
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
        // The end waits for the server to drop the connection and for the
        // program to notice: on a busy machine either may wait its turn for
        // a processor, which is not the program's doing.
        processor_waits waits;
        const int64_t deadline = now_ms() + scaled(10000);
        while (p.running() && now_ms() < deadline) {
            waits.look(p.pid());
            waits.look(s->server_pid());
            sleep_ms(2);
        }
        if (!p.wait_exit(0)) {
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
        const int64_t waited = std::max<int64_t>(0, waits.total_ms());
        if (at_least - waited > limit_ms)
            return ::testing::AssertionFailure()
                   << "ended only after " << at_least << "-" << *took_ms << " ms (limit "
                   << limit_ms << " ms, of which the program and the server waited " << waited
                   << " ms for a processor)";
        return ::testing::AssertionSuccess();
    }

    // runs times: the program at its first prompt, keys typed into it as
    // fast as another client can send them, and its X client killed in the
    // middle of that: the lost connection must win over the window's
    // destruction that the kill also causes (code 1 and the one line, never
    // the close's code 0).
    void kill_client_during_flood_runs(int runs) {
        int64_t worst = 0;
        for (int run = 0; run < runs; ++run) {
            ASSERT_TRUE(reach(moment::prompt)) << "run " << run;
            std::atomic<bool> stop{false};
            std::thread flood([&] {
                x_client typist;
                if (!typist.open(s->display_name())) return;
                typist.focus(s->window());
                // Bursts sent without waiting, so the program always has a
                // backlog of key events to work through when the kill comes.
                const int digit = typist.keycode_of('1'), backspace = typist.keycode_of(0xff08);
                while (!stop.load()) {
                    for (int i = 0; i < 40; ++i) {
                        typist.key_code(i % 8 == 7 ? backspace : digit, true);
                        typist.key_code(i % 8 == 7 ? backspace : digit, false);
                    }
                    typist.sync();
                }
            });
            sleep_ms(scaled(50) + 25 * (run % 8));
            const int64_t at = now_ms();
            s->x().kill_client(s->window());
            int64_t took = 0;
            auto ended =
                ends_with(1, display_lost_line(s->display_name()), at, scaled(1000), &took);
            stop.store(true);
            flood.join();
            ASSERT_TRUE(ended) << "run " << run << " of " << runs
                               << ": client killed during a key flood";
            worst = std::max(worst, took);
        }
        std::printf("client killed during a key flood: %d runs, worst %lld ms to the end\n", runs,
                    static_cast<long long>(worst));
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

// The X server killed at a moment of the program's start-up, runs times:
// every run must end with code 1 and exactly one line that names the
// display (the lost connection, or the display it could not open), never a
// signal and never two lines. The moments spread over the first 600 ms
// (scaled for the slower sanitizer builds, whose start-up takes longer).
inline void kill_server_during_start_up(int runs) {
    std::mt19937 pick(std::random_device{}());
    // At most four times as long: the sanitizer builds' own factor, not a
    // busy machine's (whose load would spread the moments past the start).
    const int window_ms = std::clamp(static_cast<int>(600 * time_scale()), 600, 2400);
    std::uniform_int_distribution<int> moment_ms(0, window_ms);
    int ended_lost = 0, ended_unopened = 0, worst_ms = 0;
    for (int run = 0; run < runs; ++run) {
        const int delay = run == 0 ? 0 : moment_ms(pick); // the first before it connects
        xvfb_server server;
        std::string error;
        ASSERT_TRUE(server.start(1280, 1024, &error)) << error;
        child_process p;
        ASSERT_TRUE(p.start(program_path(), {}, server.display_name(), &error)) << error;
        sleep_ms(delay);
        const int64_t at = now_ms();
        server.kill_now();
        ASSERT_TRUE(p.wait_exit(scaled(10000)))
            << "run " << run << ", killed " << delay << " ms after launch: still running 10 s "
            << "later; " << p.state_report();
        worst_ms = std::max(worst_ms, static_cast<int>(p.exit_seen_ms() - at));
        const std::string err = p.error_output();
        const std::string where = "run " + std::to_string(run) + " of " + std::to_string(runs) +
                                  ", killed " + std::to_string(delay) + " ms after launch";
        ASSERT_EQ(p.term_signal(), 0) << where << "; stderr:\n" << err;
        ASSERT_EQ(p.exit_code(), 1) << where << "; stderr:\n" << err;
        const std::string named = "\"" + server.display_name() + "\"";
        ASSERT_TRUE(!err.empty() && err.find('\n') == err.size() - 1 &&
                    err.find(named) != std::string::npos)
            << where << ": not one line naming " << named << "; stderr:\n"
            << err;
        if (err == display_lost_line(server.display_name()))
            ++ended_lost;
        else if (err.rfind("vorendil: cannot open the X display", 0) == 0)
            ++ended_unopened;
        else
            ADD_FAILURE() << where << ": neither the lost-connection nor the no-display line:\n"
                          << err;
    }
    std::printf("server killed 0-%d ms into start-up: %d runs, %d lost the connection, %d could "
                "not open it, worst %d ms to the end\n",
                window_ms, runs, ended_lost, ended_unopened, worst_ms);
}

inline std::string moment_name(const ::testing::TestParamInfo<moment>& i) {
    return name_of(i.param);
}

} // namespace e2e
