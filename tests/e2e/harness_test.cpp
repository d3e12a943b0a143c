// The harness checked against the stand-in program, which draws a known
// screen with the same font the decoder reads: finding the window, reading
// and decoding pixels, typing, timing the cursor, resizing and closing.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

// After GoogleTest, whose names Xlib's macros (None) would clash with.
#include <X11/Xlib.h>

using namespace e2e;

namespace {

class standin : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(s.start(standin_path(), {}, &error)) << error;
    }
    session s;
};

TEST_F(standin, finds_its_window_by_title_and_pid) {
    EXPECT_EQ(s.x().window_pid(s.window()), s.process().pid());
    window_geometry g = s.x().geometry(s.window());
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    EXPECT_TRUE(g.viewable);
}

TEST_F(standin, decodes_rows_and_matches_pixels) {
    text_screen last;
    ASSERT_TRUE(s.wait_row(1, "Vorendil szamologepe", scaled(5000), &last)) << last.dump();
    EXPECT_EQ(last.row_trimmed(2), "irj be egy szamot!");
    EXPECT_EQ(last.row_trimmed(3), "?");
    EXPECT_EQ(last.at(1, 1).fg, 7);
    EXPECT_EQ(last.at(1, 1).bg, 0);
    image img;
    ASSERT_TRUE(s.capture(&img));
    EXPECT_EQ(row_mismatches(img, s.font(), 1, "Vorendil szamologepe", 7), 0);
    EXPECT_EQ(row_mismatches(img, s.font(), 3, "? ", 7, {3}), 0);
    // A wrong text is seen as wrong.
    EXPECT_GT(row_mismatches(img, s.font(), 1, "Vorendil szamologep", 7), 0);
}

TEST_F(standin, typed_keys_are_echoed) {
    s.type("3.5X");
    text_screen last;
    EXPECT_TRUE(s.wait_row(3, "? 3.5X", scaled(5000), &last)) << last.dump();
}

// A run is judged by the shortest and longest it can have been between the
// looks: a dark run seen from 1000 (looked at 995) to 1237 (looked at 1230)
// can have lasted from 230 to 242 ms.
TEST(flashes, runs_reach_from_the_shortest_to_the_longest_the_looks_allow) {
    session::flashes f;
    f.edges = {{995, 1000, false}, {1230, 1237, true}, {1490, 1494, false}};
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].shortest, 230);
    EXPECT_EQ(runs[0].longest, 242);
    EXPECT_FALSE(runs[0].lit);
    EXPECT_EQ(runs[1].shortest, 253);
    EXPECT_EQ(runs[1].longest, 264);
    EXPECT_TRUE(runs[1].lit);
    const auto span = f.span();
    EXPECT_EQ(span.shortest, 490);
    EXPECT_EQ(span.longest, 499);
}

TEST_F(standin, cursor_flash_period_is_measured) {
    // The stand-in's cursor changes on the wall clock's 256 ms marks and is
    // drawn on its next 16 ms tick. Judged over all the runs seen: each
    // edge's lateness (the tick, the drawing, a busy machine) and the looks'
    // own spacing count only once.
    // Watched once the screen is drawn: a window that has only just been
    // mapped can still show its first frames.
    ASSERT_TRUE(s.wait_row(3, "?", scaled(5000)));
    sleep_ms(100);
    session::flashes f = s.watch_cursor(3, 3, scaled(1800));
    const auto runs = f.runs();
    ASSERT_GE(runs.size(), 3u) << f.samples << " samples";
    const auto span = f.span();
    const int64_t late = 16 + scaled(32);
    std::string seen;
    for (const auto& r : runs)
        seen += " " + std::to_string(r.shortest) + "-" + std::to_string(r.longest);
    std::printf("%zu runs in %lld-%lld ms (%s), %d samples\n", runs.size(),
                static_cast<long long>(span.shortest), static_cast<long long>(span.longest),
                seen.c_str(), f.samples);
    EXPECT_LE(f.against(256).short_by, late);
    EXPECT_LE(f.against(256).long_by, late);
}

// Edges every period ms from 1000 on, each seen within a 3 ms look, the
// ones listed shown that much late.
session::flashes edges_every(int64_t period, int count, std::vector<std::pair<int, int64_t>> late) {
    session::flashes f;
    for (int i = 0; i < count; ++i) {
        int64_t t = 1000 + i * period;
        for (const auto& l : late)
            if (l.first == i) t += l.second;
        f.edges.push_back({t - 3, t, i % 2 == 0});
    }
    return f;
}

TEST(flash_cadence, one_late_edge_at_either_end_is_not_judged_from_but_a_fast_clock_is_seen) {
    struct {
        const char* what;
        int64_t period;
        std::vector<std::pair<int, int64_t>> late;
        bool holds;
    } cases[] = {
        {"on time", 256, {}, true},
        {"the first edge 46 ms late", 256, {{0, 46}}, true},
        {"the last edge 46 ms late", 256, {{11, 46}}, true},
        {"both end edges 46 ms late", 256, {{0, 46}, {11, 46}}, true},
        {"a middle edge 60 ms late", 256, {{5, 60}}, true},
        {"the first two edges late", 256, {{0, 46}, {1, 46}}, false},
        {"the last two edges late", 256, {{10, 46}, {11, 46}}, false},
        {"a 250 ms phase", 250, {}, false},
        {"a 250 ms phase, the last edge late", 250, {{11, 20}}, false},
        {"a 262 ms phase", 262, {}, false},
    };
    for (const auto& c : cases) {
        const auto stray = edges_every(c.period, 12, c.late).against(256);
        const bool holds = stray.short_by <= 32 && stray.long_by <= 32;
        EXPECT_EQ(holds, c.holds) << c.what << ": sooner by " << stray.short_by << ", later by "
                                  << stray.long_by;
    }
}

TEST_F(standin, the_state_report_lists_a_running_childs_threads_then_its_end) {
    const std::string running = s.process().state_report();
    EXPECT_NE(running.find("running; threads"), std::string::npos) << running;
    EXPECT_NE(running.find(" S "), std::string::npos) << running; // one waits somewhere
    // What the close checks read to tell a close slowed by the machine.
    processor_waits waits;
    waits.look(s.process().pid());
    EXPECT_GE(waits.total_ms(), 0);
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(5000)));
    const std::string ended = s.process().state_report();
    EXPECT_EQ(ended.rfind("ended: exit code 0, signal 0\n", 0), 0u) << ended;
}

TEST_F(standin, resize_is_undone_and_close_ends_with_code_0) {
    s.x().resize(s.window(), 800, 600);
    int64_t deadline = now_ms() + scaled(5000);
    window_geometry g;
    do {
        sleep_ms(20);
        g = s.x().geometry(s.window());
    } while ((g.width != 640 || g.height != 400) && now_ms() < deadline);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(5000)));
    EXPECT_EQ(s.process().exit_code(), 0);
}

// How the window went, judged from what the server and the kernel say as it
// goes: with the process's end (the stand-in's own ending), or before it
// while the stand-in lingers for 400 ms with its connection open or closed.
TEST(window_loss, a_window_gone_before_its_process_ends_is_told_from_one_gone_with_it) {
    const struct {
        const char* option;
        const char* judged;
    } cases[] = {
        {"", ""},
        {"--on-close=destroy", "destroyed while its connection was still open"},
        {"--on-close=disconnect", "gone with its connection while the process still ran"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.option ? c.option : "the stand-in's own ending");
        session s;
        std::string error;
        ASSERT_TRUE(s.start(
            standin_path(),
            *c.option ? std::vector<std::string>{c.option} : std::vector<std::string>{}, &error))
            << error;
        s.close_window();
        std::string judged;
        bool seen = false;
        const int64_t deadline = now_ms() + scaled(5000);
        while (s.process().running() && now_ms() < deadline) {
            const window_geometry g = s.x().geometry(s.window());
            if (!g.exists || !g.viewable) {
                judged = s.window_loss(g.exists);
                seen = true;
                break;
            }
            sleep_ms(1);
        }
        ASSERT_TRUE(s.process().wait_exit(scaled(5000)));
        EXPECT_EQ(s.process().exit_code(), 0);
        // The stand-in's own ending can be over before the window is seen
        // gone; the wrong ones leave 400 ms to see it in.
        EXPECT_TRUE(seen || !*c.judged) << "the window was not seen to go";
        EXPECT_EQ(judged, c.judged);
    }
}

// A test process killed outright (as CTest does at a timeout) runs no
// destructor; its Xvfb and program must still end with it. The orphans are
// handed to this process (a subreaper) so that their ends can be seen.
TEST(harness_children, die_with_a_killed_test_process) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        close(fds[0]);
        pid_t pids[2] = {0, 0};
        {
            session s;
            std::string error;
            if (s.start(standin_path(), {}, &error)) {
                pids[0] = s.server_pid();
                pids[1] = s.process().pid();
            }
            if (write(fds[1], pids, sizeof pids) != sizeof pids) _exit(1);
            raise(SIGKILL);
        }
        _exit(1);
    }
    close(fds[1]);
    pid_t pids[2] = {0, 0};
    ASSERT_EQ(read(fds[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GT(pids[0], 0) << "the runner could not start its session";
    ASSERT_GT(pids[1], 0);
    const char* names[2] = {"Xvfb", "the stand-in"};
    for (int i = 0; i < 2; ++i) {
        int64_t deadline = now_ms() + scaled(5000);
        pid_t r = 0;
        while ((r = waitpid(pids[i], &status, WNOHANG)) == 0 && now_ms() < deadline) sleep_ms(10);
        EXPECT_EQ(r, pids[i]) << names[i] << " outlived the killed test process";
        if (r == 0) { // leave nothing behind, even on failure
            ::kill(pids[i], SIGKILL);
            waitpid(pids[i], &status, 0);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << names[i];
        }
    }
}

// A killed server's display number is free again at once, and another
// server starting meanwhile (another test's) would take it; a program
// started before the kill but not yet connected would then run in that
// server instead of finding its display gone. The name stays taken while
// the killed server's object lives, refused to clients.
TEST(killed_server, keeps_its_display_name_from_the_next_server_and_refuses_clients) {
    xvfb_server killed, next;
    std::string error;
    ASSERT_TRUE(killed.start(640, 480, &error)) << error;
    const std::string name = killed.display_name();
    killed.kill_now();
    EXPECT_TRUE(xvfb_server::display_name_taken(name));
    ASSERT_TRUE(next.start(640, 480, &error)) << error;
    EXPECT_NE(next.display_name(), name);
    Display* d = XOpenDisplay(name.c_str());
    EXPECT_EQ(d, nullptr) << "a client reached " << name << " after its server was killed";
    if (d) XCloseDisplay(d);
}

// A window manager counts as started only once it shows what is mapped:
// openbox takes the screen early in its start and drops a window mapped
// before its event loop runs, which left the program's window unmapped for
// good when a busy machine made that moment long. A window mapped the moment
// the start returns must be shown.
TEST(window_manager_start, a_window_mapped_as_soon_as_it_returns_is_shown) {
    const std::string config = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               "/vorendil-harness-i3-" + std::to_string(getpid()) + ".conf";
    std::ofstream(config) << "# i3 config file (v4)\nfont fixed\n";
    for (const std::vector<std::string>& manager :
         {std::vector<std::string>{"openbox"}, std::vector<std::string>{"i3", "-c", config}}) {
        session s;
        std::string error;
        ASSERT_TRUE(s.start_server(&error)) << error;
        ASSERT_TRUE(s.start_window_manager(manager, &error)) << error;
        Display* d = s.x().display();
        const Window w = XCreateSimpleWindow(d, s.x().root(), 0, 0, 64, 64, 0, 0, 0);
        XMapWindow(d, w);
        XSync(d, False);
        bool shown = false;
        for (const int64_t deadline = now_ms() + scaled(5000); !shown && now_ms() < deadline;) {
            shown = s.x().geometry(w).viewable;
            if (!shown) sleep_ms(10);
        }
        EXPECT_TRUE(shown) << manager[0] << " did not show a window mapped as its start returned";
        XDestroyWindow(d, w);
        XSync(d, False);
    }
    std::remove(config.c_str());
}

} // namespace
