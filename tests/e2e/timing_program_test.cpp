// Checks of the real program that measure time; run one at a time.
#include "program_fixture.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace e2e;

namespace {

using timing = program_test;

// The cursor's phase changes every 8 frame-counter steps, 16 main-loop
// passes of at least 16 ms each: never sooner than 256 ms, and a little
// later by the passes' own cost, more on a slow build or a busy machine.
constexpr int64_t phase_ms = 256;

double phase_slack() {
    return 1 + 0.25 * time_scale();
}

// How much later one edge may reach the window than the next: the frame is
// made on the runtime's thread, then drawn and swapped on the main thread.
// It shortens one run and lengthens the next by as much; over many runs it
// is paid only once.
int presentation_jitter_ms() {
    return scaled(32);
}

std::string listed(const std::vector<session::flashes::run>& runs, bool lit) {
    std::string s;
    for (const auto& r : runs)
        if (r.lit == lit)
            s += (s.empty() ? "" : " ") + std::to_string(r.shortest) + "-" +
                 std::to_string(r.longest);
    return s;
}

std::string described(const session::flashes& f) {
    const auto runs = f.runs();
    return "lit runs " + listed(runs, true) + " ms; dark runs " + listed(runs, false) + " ms; " +
           std::to_string(f.samples) + " samples";
}

TEST_F(timing, the_cursor_line_after_the_prompt_flashes_every_512_ms) {
    ASSERT_TRUE(wait_prompt(3));
    image img;
    session::flashes f = s.watch_cursor(3, 3, scaled(3000));
    std::printf("%s\n", described(f).c_str());
    const auto runs = f.runs();
    ASSERT_GE(runs.size(), 4u) << "the cursor line of cell (3, 3) hardly changed; " << described(f);
    // Judged over all the runs: each edge's own lateness is paid once, and
    // one edge shown late at an end of the watch is not the one judged from.
    const auto span = f.span();
    const double n = static_cast<double>(runs.size());
    const double jitter = presentation_jitter_ms();
    std::printf("cursor period %.0f-%.0f ms over %zu runs\n",
                2 * static_cast<double>(span.shortest) / n,
                2 * static_cast<double>(span.longest) / n, runs.size());
    EXPECT_LE(f.against(phase_ms).short_by, jitter)
        << "faster than 16 passes of 16 ms per phase; " << described(f);
    EXPECT_LE(f.against(phase_ms * phase_slack()).long_by, jitter) << described(f);
    // Lit and dark for half a period each: the lit runs together take about
    // as long as the dark ones.
    int64_t lit_shortest = 0, lit_longest = 0, dark_shortest = 0, dark_longest = 0;
    int lit = 0, dark = 0;
    for (const auto& r : runs) {
        (r.lit ? lit_shortest : dark_shortest) += r.shortest;
        (r.lit ? lit_longest : dark_longest) += r.longest;
        ++(r.lit ? lit : dark);
    }
    ASSERT_GE(lit, 2);
    ASSERT_GE(dark, 2);
    const double lit_mean_low = static_cast<double>(lit_shortest) / lit,
                 lit_mean_high = static_cast<double>(lit_longest) / lit,
                 dark_mean_low = static_cast<double>(dark_shortest) / dark,
                 dark_mean_high = static_cast<double>(dark_longest) / dark;
    // Every lit run's jitter is a dark run's opposite, so the two means can
    // differ by at most twice the jitter over the fewer runs.
    const double apart = 2 * jitter / std::min(lit, dark) + phase_ms / 8.0;
    EXPECT_LE(lit_mean_low - dark_mean_high, apart) << described(f);
    EXPECT_LE(dark_mean_low - lit_mean_high, apart) << described(f);
    // Only row 14 of the cell: the rest is the blank the prompt left.
    ASSERT_TRUE(s.capture(&img));
    EXPECT_EQ(row_mismatches(img, s.font(), 3, "? ", 7, {3}), 0);
}

// The middle value of v.
int64_t median(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST_F(timing, at_a_prompt_the_cursor_is_lit_for_about_260_ms_and_dark_for_as_long) {
    ASSERT_TRUE(wait_prompt(3));
    session::flashes f = s.watch_cursor(3, 3, scaled(3000));
    const auto runs = f.runs();
    std::printf("%s\n", described(f).c_str());
    for (bool lit : {true, false}) {
        // The lit runs and the dark runs each judged by their median: one
        // frame shown late on a busy machine shortens one run and lengthens
        // the next by as much, and is not what is judged here. Each run
        // counts as the longest it can have been between the looks at the
        // cell for the lower bound, the shortest for the upper.
        std::vector<int64_t> longest, shortest;
        for (const auto& r : runs)
            if (r.lit == lit) {
                longest.push_back(r.longest);
                shortest.push_back(r.shortest);
            }
        ASSERT_GE(longest.size(), 3u) << described(f);
        const int64_t jitter = presentation_jitter_ms();
        EXPECT_GE(median(longest), phase_ms - jitter)
            << (lit ? "lit" : "dark") << " runs too short; " << described(f);
        EXPECT_LE(median(shortest), static_cast<int64_t>(phase_ms * phase_slack()) + jitter)
            << (lit ? "lit" : "dark") << " runs too long; " << described(f);
    }
}

TEST_F(timing, idle_at_a_prompt_the_window_is_redrawn_only_for_the_cursor_flash) {
    ASSERT_TRUE(wait_prompt(3));
    sleep_ms(scaled(300));
    const int seconds = 3;
    int redraws = s.count_redraws(seconds * 1000);
    ASSERT_GE(redraws, 0) << "the server has no DAMAGE extension";
    std::printf("%d redraws in %d s\n", redraws, seconds);
    // The cursor changes about 3.8 times a second; nothing else changes.
    EXPECT_LE(redraws, 10 * seconds);
    EXPECT_GE(redraws, seconds) << "the cursor stopped flashing";
}

// Where a close request is tried, and how to get there.
enum class place {
    first_prompt,
    second_prompt,
    answer_prompt,
    paused,
    end_prompt,
    full_screen,
    after_full_screen_cycle
};

const char* name_of(place p) {
    switch (p) {
    case place::first_prompt: return "the first number prompt";
    case place::second_prompt: return "the second number prompt";
    case place::answer_prompt: return "the answer prompt";
    case place::paused: return "a paused prompt";
    case place::end_prompt: return "the end prompt";
    case place::full_screen: return "the first prompt in full screen";
    case place::after_full_screen_cycle: return "the first prompt after a full screen cycle";
    }
    return "";
}

void PrintTo(place p, std::ostream* os) {
    *os << name_of(p);
}

class close_timing : public program_test, public ::testing::WithParamInterface<place> {
  protected:
    bool wait_size(int w, int h) {
        const window_geometry g = wait_window_size(s, w, h);
        return g.width == w && g.height == h;
    }
    void go_to(place p) {
        ASSERT_TRUE(wait_prompt(3));
        if (p == place::first_prompt) return;
        if (p == place::paused) {
            pause_key();
            sleep_ms(scaled(100));
            return;
        }
        if (p == place::full_screen || p == place::after_full_screen_cycle) {
            const int sw = s.x().screen_width(), sh = s.x().screen_height();
            // Windowed, then the four full-screen states, then windowed again.
            const int presses = p == place::full_screen ? 1 : 5;
            for (int i = 0; i < presses; ++i) {
                alt_enter();
                const bool full = i < 4;
                ASSERT_TRUE(wait_size(full ? sw : 640, full ? sh : 400))
                    << "Alt+Enter " << i + 1 << " did not reach its size";
                sleep_ms(scaled(100)); // the state's picture is drawn
            }
            return;
        }
        s.type("3\n");
        ASSERT_TRUE(wait_prompt(5));
        if (p == place::second_prompt) return;
        s.type("4\n");
        ASSERT_TRUE(wait_prompt(9));
        if (p == place::answer_prompt) return;
        s.type("n\n");
        ASSERT_TRUE(row_becomes(25, end_prompt));
    }
};

// The closes of a repeated check. Each is judged against 200 ms scaled for
// the build and the load at its own moment, by the least time it can have
// taken (the last look before the end). On an idle machine every close must
// be within its limit. On a busy one a close waits its turn for a processor
// at every hand-over between the program's threads and the X server, and a
// few of twenty took several times their scaled limit while the rest were
// quick: there the median close is judged, each close less the time the
// program's threads waited for a processor meanwhile (time it could not
// run), and every one is reported. A close is busy when the load says so or
// when its threads waited for a processor for more than a quarter of its
// limit: a load read after a close can miss what delayed it.
class close_record {
  public:
    void add(const ending& e) {
        const int limit = scaled(200);
        const bool busy = load_scale() > 1 || e.waited_ms > limit / 4;
        const int64_t own = busy && e.waited_ms > 0
                                ? std::max<int64_t>(0, e.took_at_least_ms - e.waited_ms)
                                : e.took_at_least_ms;
        ratios_.push_back(static_cast<double>(own) / limit);
        worst_ = std::max(worst_, e.took_ms);
        total_ += e.took_ms;
        busy_ += busy;
        if (own > limit || e.took_at_least_ms > limit) {
            ++over_;
            (busy ? late_busy_ : late_idle_) +=
                " " + std::to_string(e.took_at_least_ms) + "-" + std::to_string(e.took_ms) +
                (e.waited_ms >= 0 ? " (waited " + std::to_string(e.waited_ms) + ")" : "") + "/" +
                std::to_string(limit);
        }
    }
    void judge(const std::string& where) const {
        const size_t n = ratios_.size();
        ASSERT_GT(n, 0u);
        std::vector<double> sorted = ratios_;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[n / 2];
        std::printf("closing %s: %zu runs (%d on a busy machine), mean %lld ms, worst %lld ms, "
                    "median %.0f %% of its limit, %d over their limits\n",
                    where.c_str(), n, busy_,
                    static_cast<long long>(total_ / static_cast<int64_t>(n)),
                    static_cast<long long>(worst_), 100 * median, over_);
        EXPECT_EQ(late_idle_, "")
            << "closes over their limits on an idle machine (ms at least-seen "
               "(waited for a processor) / limit):"
            << late_idle_;
        EXPECT_LE(median, 1.0) << "the median close is over its limit; over (ms at least-seen "
                                  "(waited for a processor) / limit):"
                               << late_idle_ << late_busy_;
    }

  private:
    std::vector<double> ratios_;
    int64_t worst_ = 0, total_ = 0;
    int busy_ = 0, over_ = 0;
    std::string late_idle_, late_busy_;
};

TEST_P(close_timing, closing_ends_with_code_0_within_200_ms) {
    const int runs = repetitions();
    close_record closes;
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            std::string error;
            ASSERT_TRUE(s.launch(program_path(), {}, &error)) << error;
            ASSERT_TRUE(s.wait_row(1, title_text, scaled(10000))) << "run " << run;
        }
        go_to(GetParam());
        if (HasFatalFailure()) return;
        sleep_ms(50);
        s.close_window();
        ending e = watch_end(scaled(10000), false);
        ASSERT_TRUE(e.exited) << "run " << run << ": still running";
        ASSERT_TRUE(ended_cleanly()) << "run " << run;
        EXPECT_FALSE(e.window_lost_early)
            << "run " << run << ": window " << e.window_lost_how << ", "
            << e.window_lost_before_exit_ms << " ms before the end";
        closes.add(e);
    }
    closes.judge(std::string("at ") + name_of(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(at, close_timing,
                         ::testing::Values(place::first_prompt, place::second_prompt,
                                           place::answer_prompt, place::paused, place::end_prompt,
                                           place::full_screen, place::after_full_screen_cycle),
                         [](const ::testing::TestParamInfo<place>& i) {
                             std::string n = name_of(i.param);
                             n = n.substr(n.find(' ') + 1);
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

// The program thread sits in the unhandled-error box (vorendil_faults).
TEST_F(timing, closing_while_the_error_box_is_shown_ends_with_code_0_within_200_ms) {
    if (faults_path().empty())
        GTEST_SKIP()
            << "vorendil_faults is not built (configure with -DVORENDIL_FAULT_INJECTION=ON)";
    const int runs = repetitions();
    close_record closes;
    s.process().kill_now(); // the fixture's plain program is not needed
    for (int run = 0; run < runs; ++run) {
        std::string error;
        // The error comes at the second number, so the window has shown its
        // first frames (the first draw under llvmpipe compiles shaders for
        // tens of milliseconds) and what is timed is the closing alone.
        ASSERT_TRUE(s.launch(faults_path(), {"--vorendil-fault=error:5:5"}, &error)) << error;
        ASSERT_TRUE(s.wait_row(3, "?", scaled(10000))) << "run " << run << ": no first prompt";
        s.type("3\n");
        XID_t box = s.wait_box("Unhandled Error #5", scaled(10000));
        if (!box) {
            std::string seen;
            for (const auto& t : s.x().top_windows())
                seen += " \"" + t.title + "\"" + (t.geometry.viewable ? "" : " (unmapped)");
            FAIL() << "run " << run << ": no error box; top-level windows:" << seen
                   << (s.process().running() ? "; the program runs on" : "; the program ended")
                   << "; screen:\n"
                   << s.screen().dump() << "stderr:\n"
                   << s.process().error_output();
        }
        sleep_ms(50);
        s.close_window();
        ending e = watch_end(scaled(10000), false);
        ASSERT_TRUE(e.exited) << "run " << run << ": still running";
        ASSERT_TRUE(ended_cleanly()) << "run " << run;
        closes.add(e);
        // The box goes with the program.
        int64_t deadline = now_ms() + scaled(2000);
        while (s.x().geometry(box).exists && now_ms() < deadline) sleep_ms(10);
        EXPECT_FALSE(s.x().geometry(box).exists)
            << "run " << run << ": the box outlived the program";
    }
    closes.judge("while the error box is shown");
}

} // namespace
