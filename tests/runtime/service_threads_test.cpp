#include "base/conventional_memory.h"
#include "base/thread_wakes.h"
#include "frames/frames.h"
#include "runtime/program_end.h"
#include "runtime/service_threads.h"
#include "runtime_fixture.h"
#include "runtime_threads.h"
#include "screen/text_output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class timer_scan_test : public runtime_test {
  protected:
    void SetUp() override {
        runtime_test::SetUp();
        timer_entry& t = service_state.timer_table[0];
        t.in_use.store(1);
        t.routine.store(3);
        t.state.store(1);
        t.pending.store(0);
        t.interval = 1.0;
        t.last_due = 0;
    }
    void TearDown() override {
        timer_entry& t = service_state.timer_table[0];
        t.routine.store(0);
        t.state.store(0);
        t.pending.store(0);
        t.interval = 0;
        t.last_due = 0;
    }
    timer_entry& timer = service_state.timer_table[0];
};

TEST_F(timer_scan_test, just_switched_on_timer_is_first_due_a_full_interval_later) {
    scan_timers(5.0);
    EXPECT_EQ(timer.last_due, 5.0);
    EXPECT_EQ(timer.pending.load(), 0);
    scan_timers(5.9);
    EXPECT_EQ(timer.pending.load(), 0);
    scan_timers(6.05);
    EXPECT_EQ(timer.pending.load(), 1);
    EXPECT_EQ(timer.last_due, 6.0);
    EXPECT_EQ(statement_frame.event_flag.load(), 1);
}

TEST_F(timer_scan_test, a_timer_behind_by_whole_periods_fires_once_and_counts_from_now) {
    timer.last_due = 2.0;
    scan_timers(7.5);
    EXPECT_EQ(timer.pending.load(), 1);
    EXPECT_EQ(timer.last_due, 7.5);
}

TEST_F(timer_scan_test, a_pending_timer_is_not_marked_again) {
    timer.last_due = 2.0;
    timer.pending.store(2);
    scan_timers(3.5);
    EXPECT_EQ(timer.last_due, 2.0);
    EXPECT_EQ(timer.pending.load(), 2);
}

TEST_F(timer_scan_test, without_a_bound_routine_nothing_is_ever_due) {
    timer.routine.store(0);
    timer.last_due = 1.0;
    scan_timers(100.0);
    EXPECT_EQ(timer.pending.load(), 0);
    EXPECT_EQ(statement_frame.event_flag.load(), 0);
}

TEST_F(timer_scan_test, pause_request_cuts_the_scan_short) {
    service_state.timer_thread_pause.store(1);
    EXPECT_FALSE(scan_timers(1.0));
    service_state.timer_thread_pause.store(0);
    EXPECT_TRUE(scan_timers(1.0));
}

struct armed_case {
    const char* name;
    uint8_t in_use;
    int32_t routine;
    uint8_t state;
    uint8_t pending;
    bool armed;
};

// Only a timer that can become due keeps the timer thread polling closely;
// a pending timer still counts, it will be scanned again once dispatched.
const armed_case armed_cases[] = {
    {"main_timer_at_start", 1, 0, 0, 0, false}, {"bound_and_on", 1, 3, 1, 0, true},
    {"bound_and_stopped", 1, 3, 2, 0, true},    {"bound_but_off", 1, 3, 0, 0, false},
    {"on_without_routine", 1, 0, 1, 0, false},  {"not_in_use", 0, 3, 1, 0, false},
    {"bound_on_and_pending", 1, 3, 1, 1, true},
};

class timer_armed : public ::testing::TestWithParam<armed_case> {
  protected:
    void TearDown() override {
        timer_entry& t = service_state.timer_table[0];
        t.in_use.store(1);
        t.routine.store(0);
        t.state.store(0);
        t.pending.store(0);
    }
};

TEST_P(timer_armed, only_an_entry_that_can_become_due_is_armed) {
    const armed_case& c = GetParam();
    timer_entry& t = service_state.timer_table[0];
    t.in_use.store(c.in_use);
    t.routine.store(c.routine);
    t.state.store(c.state);
    t.pending.store(c.pending);
    EXPECT_EQ(any_timer_armed(), c.armed);
}

INSTANTIATE_TEST_SUITE_P(cases, timer_armed, ::testing::ValuesIn(armed_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(timer_pass_sleep, an_armed_timer_is_polled_yielding_with_a_1_ms_sleep_every_fourth_scan) {
    for (uint32_t pass = 1; pass <= 8; ++pass)
        EXPECT_EQ(timer_pass_sleep_ms(pass, true), pass % 4 == 0 ? 1 : 0) << "pass " << pass;
}

TEST(timer_pass_sleep, with_nothing_armed_every_scan_sleeps_the_idle_period) {
    for (uint32_t pass = 1; pass <= 8; ++pass)
        EXPECT_EQ(timer_pass_sleep_ms(pass, false), timer_idle_sleep_ms) << "pass " << pass;
}

struct tick_case {
    uint32_t clock_low, base_ticks, base_ms;
    uint32_t ticks;
};

// 18.2 ticks a second from local midnight; the day wraps at 86,400,000 ms;
// the clock's low 32 bits may wrap below the base.
const tick_case tick_cases[] = {
    {0, 0, 0, 0},
    {1000, 0, 0, 18},
    {10000, 0, 0, 182},
    {500, 500, 3600000, 65520},
    {100, 0, 86399900, 0},
    {5, 0xFFFFFFF0u, 0, 0},    // 21 ms after the base: 0.38 ticks
    {0, 0, 86399999, 1572479}, // the last millisecond of the day
    {1000, 0, 86399000, 0},    // midnight: the count starts again
};

class timer_ticks : public ::testing::TestWithParam<tick_case> {};

TEST_P(timer_ticks, count_from_local_midnight) {
    const tick_case& c = GetParam();
    EXPECT_EQ(timer_ticks_for(c.clock_low, c.base_ticks, c.base_ms), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(cases, timer_ticks, ::testing::ValuesIn(tick_cases));

// The main-loop thread sleeps until the count changes: the wait it is given
// must end exactly at the change, never after it (a reader would see a
// stale count) and never a millisecond before (a wake-up for nothing).
TEST(next_tick, the_wait_ends_at_the_millisecond_the_count_changes) {
    const uint32_t bases[][2] = {{0, 0}, {500, 3600000}, {0xFFFFFFF0u, 0}, {0, 86399000}};
    for (const auto& b : bases) {
        for (uint32_t clock = 0; clock < 3000; ++clock) {
            const uint32_t low = b[0] + clock;
            const uint32_t ticks = timer_ticks_for(low, b[0], b[1]);
            const int d = ms_to_next_tick(low, b[0], b[1]);
            ASSERT_GE(d, 1);
            ASSERT_NE(timer_ticks_for(low + static_cast<uint32_t>(d), b[0], b[1]), ticks)
                << "clock " << low << " base " << b[0] << "," << b[1] << " wait " << d;
            for (uint32_t e = 1; e < static_cast<uint32_t>(d); ++e)
                ASSERT_EQ(timer_ticks_for(low + e, b[0], b[1]), ticks)
                    << "clock " << low << " base " << b[0] << "," << b[1] << " wait " << d;
        }
    }
}

TEST_F(runtime_test, tick_counter_fills_three_bytes_and_leaves_the_fourth) {
    fake->clock_value.store(3600000); // one hour after a midnight base
    conventional_memory[conventional_address::timer_ticks + 3] = 0xAB;
    update_timer_ticks();
    uint32_t ticks = uint32_t{conventional_memory[0x46C]} |
                     uint32_t{conventional_memory[0x46D]} << 8 |
                     uint32_t{conventional_memory[0x46E]} << 16;
    EXPECT_EQ(ticks, timer_ticks_for(3600000, 0, 0));
    EXPECT_EQ(conventional_memory[0x46F], 0xAB);
}

// A thread held in a message box still answers a request to end: the
// runtime main-loop thread in a box (an alert of frame production, the
// critical box of a division by zero) runs the shutdown itself, and the
// program thread in a box parks once the shutdown has begun.
struct box_case {
    const char* label;
    void (*show_box)(); // starts whichever thread shows the held box
};

void PrintTo(const box_case& c, std::ostream* os) {
    *os << c.label;
}

// Stands for the program thread between statements.
void program_at_check_points() {
    for (;;) {
        statement_check_point(1);
        platform_sleep(5);
    }
}

const box_case box_cases[] = {
    {"alert_on_the_main_loop_thread",
     [] {
         platform_start_thread(program_at_check_points);
         frame_pool_step_hook.store([](frame_pool_step step) {
             if (step != frame_pool_step::production_before_take) return;
             frame_pool_step_hook.store(nullptr);
             show_alert("Software frame buffer: Failed to find available frame");
         });
     }},
    {"division_by_zero_on_the_main_loop_thread",
     [] {
         platform_start_thread(program_at_check_points);
         service_state.floating_point_fault.store(1);
     }},
    {"critical_box_on_the_program_thread", [] { platform_start_thread([] { raise_error(512); }); }},
};

class box_up : public runtime_test, public ::testing::WithParamInterface<box_case> {};

TEST_P(box_up, a_close_request_ends_the_process_within_200_ms) {
    EXPECT_EXIT(
        {
            fake->hold_boxes.store(true);
            start_runtime_without_window(*fake);
            GetParam().show_box();
            while (fake->boxes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ask_to_end_now();
            statement_frame.exit_request.fetch_or(1);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        ::testing::ExitedWithCode(0), "threads_stopped=3 within 200 ms\n\\[exit 0\\]");
}

INSTANTIATE_TEST_SUITE_P(boxes, box_up, ::testing::ValuesIn(box_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// Waits up to 5 s for done; false when it never came.
bool eventually(const std::function<bool()>& done) {
    for (int waited = 0; waited < 5000; ++waited) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// The fake's waits never time out and its clock stands still here, so the
// main-loop thread's regular pass is never due: every frame it makes comes
// from an extra pass.
TEST_F(runtime_test, a_frame_asked_for_is_published_at_once_and_leaves_the_flash_phase_alone) {
    EXPECT_EXIT(
        {
            fake->hold_wait_timeouts.store(true);
            fake->clock_value.store(1000);
            fake->front_end_wakes.store(0);
            start_runtime_without_window(*fake);
            fake->exit_hook.store(nullptr);
            eventually([] { return service_state.main_loop_running.load(); });
            auto& published = frame_production.published_frames;
            const uint64_t first = published.load();
            int made = 0;
            for (int i = 0; i < 20; ++i) {
                const uint64_t before = published.load();
                const uint8_t x = 'x';
                print_bytes(&x, 1, 0);
                ask_for_frame();
                made += eventually([&] { return published.load() > before; });
            }
            std::fprintf(stderr, "made=%d extra=%llu frame_counter=%u cursor_phase=%d wakes=%d\n",
                         made, static_cast<unsigned long long>(published.load() - first),
                         service_state.frame_counter.load(), frame_production.last_cursor_phase,
                         fake->front_end_wakes.load());
            platform_exit(0);
        },
        ::testing::ExitedWithCode(0), "made=20 extra=20 frame_counter=0 cursor_phase=0 wakes=20");
}

// A step of frame_counter seen to happen: it came after `after` (when the
// last look that missed it began) and by `by` (when the look that saw it
// ended).
struct step_seen {
    uint32_t counter;
    int64_t after, by;
};

// Looks every millisecond (up to 5 s) until frame_counter is no longer from.
// missed_look: when the last look that still saw from began.
step_seen next_step(uint32_t from, int64_t* missed_look) {
    for (int waited = 0;; ++waited) {
        const int64_t look = clock_ms();
        const uint32_t now = service_state.frame_counter.load();
        const int64_t seen = clock_ms();
        if (now != from || waited == 5000) return {now, *missed_look, seen};
        *missed_look = look;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// 16 ms or more per pass, a frame_counter step every second one: 8 steps
// (the cursor's half period) take at least 256 ms. Timed from a step seen
// happen to a step at least 8 later, by the longest the steps between them
// can have taken: from the start of the look before the first to the end of
// the look that saw the last. A look made late only lengthens that.
void time_eight_steps() {
    int64_t missed_look = clock_ms();
    const step_seen first = next_step(service_state.frame_counter.load(), &missed_look);
    step_seen last = first;
    for (int i = 0; i < 8 && last.counter - first.counter < 8; ++i)
        last = next_step(last.counter, &missed_look);
    const uint32_t steps = last.counter - first.counter;
    const int64_t longest = last.by - first.after;
    const bool early = longest < static_cast<int64_t>(steps) * 2 * main_loop_pass_ms;
    std::fprintf(stderr, "stepped=%d %s (%u steps in at most %lld ms)\n", steps >= 8 ? 1 : 0,
                 early ? "early" : "not early", steps, static_cast<long long>(longest));
}

TEST_F(runtime_test, regular_passes_advance_the_flash_phase_every_second_pass) {
    EXPECT_EXIT(
        {
            start_runtime_without_window(*fake);
            fake->exit_hook.store(nullptr);
            time_eight_steps();
            platform_exit(0);
        },
        ::testing::ExitedWithCode(0), "stepped=1 not early");
}

// The main-loop thread's id, recorded as it starts.
std::atomic<long> main_loop_tid{0};

long voluntary_switches(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// At a prompt nothing is asked for: the thread wakes for the ticks of the
// count at 0x46C (18.2 a second) and the flash phases (3.9), not every
// 16 ms, and the count at 0x46C is still current whenever it is read.
//
// A reading is stale when the count is older than the thread's wake-up
// after the tick allows (10 ms, stretched for a sanitizer) plus whatever
// time the thread spent meanwhile waiting for a processor: on a busy machine
// a thread woken in time can wait tens of milliseconds for its turn, which
// says nothing of when the program asked to be woken. That wait is the
// kernel's run-queue delay for the thread, and in a virtual machine also
// the time the host held the processors back (their steal time), which the
// kernel counts only once the thread runs again (and the steal time in
// ticks of 10 ms), so each late reading is judged after the second, by the
// delay from the tick's due time to the first reading that saw the count
// stored. Watches the count for a second and prints what it saw.
void watch_an_idle_second() {
    const long tid = main_loop_tid.load();
    int64_t late_ms = 10;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    late_ms *= 4;
#endif
    auto ticks_at = [](int64_t ms) {
        return timer_ticks_for(static_cast<uint32_t>(ms), process_state.clock_base_ticks,
                               process_state.clock_base_ms);
    };
    struct reading {
        int64_t looked;                // clock_ms() just before the count was read
        uint32_t ticks;                // the count read
        uint32_t high;                 // what the clock gives just after
        long long queue_ns;            // the thread's run-queue delay read just after
        std::vector<long long> stolen; // the processors' steal time, just after
    };
    std::vector<reading> readings;
    readings.reserve(1000);
    const long before = voluntary_switches(tid);
    const int64_t start = clock_ms();
    while (clock_ms() - start < 1000) {
        reading r{};
        r.looked = clock_ms();
        for (uint32_t i = 0; i < 3; ++i)
            r.ticks |= uint32_t{std::atomic_ref<uint8_t>(
                                    conventional_memory[conventional_address::timer_ticks + i])
                                    .load()}
                       << (8 * i);
        r.high = ticks_at(clock_ms());
        r.queue_ns = test_load::run_queue_wait_ns(tid);
        r.stolen = test_load::steal_ms_by_processor();
        readings.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const long woken = voluntary_switches(tid) - before;
    const bool queue_known = !readings.empty() && readings.front().queue_ns >= 0;
    // Without the kernel's figure, the allowance is stretched by how busy
    // the processors are instead.
    if (!queue_known)
        late_ms = static_cast<int64_t>(static_cast<double>(late_ms) * test_load::per_processor());
    int stale = 0, excused = 0;
    long long most_waited_ms = 0;
    std::string stale_list;
    for (size_t k = 0; k < readings.size(); ++k) {
        const reading& r = readings[k];
        if (r.ticks > r.high) {
            ++stale;
            stale_list += " ahead";
            continue;
        }
        if (r.ticks >= ticks_at(r.looked - late_ms)) continue;
        // The tick after the one read was due at `due`.
        int64_t due = r.looked - late_ms;
        while (ticks_at(due - 1) > r.ticks && r.looked - due < 10000) --due;
        // The thread's wait for a processor from then (from the last
        // reading made by then, which counts a little more, never less) to
        // the first reading that saw the count stored (or the last).
        size_t from = 0, to = readings.size() - 1;
        for (size_t j = 0; j < readings.size() && readings[j].looked <= due; ++j) from = j;
        for (size_t j = k + 1; j < readings.size(); ++j)
            if (readings[j].ticks > r.ticks) {
                to = j;
                break;
            }
        // In a virtual machine the host can hold the thread's processor
        // back too, which its run-queue delay does not show: the most any
        // processor was held back meanwhile counts as waiting as well.
        const long long waited_ms =
            (queue_known ? (readings[to].queue_ns - readings[from].queue_ns) / 1000000 : 0) +
            test_load::most_stolen_ms(readings[from].stolen, readings[to].stolen);
        most_waited_ms = std::max(most_waited_ms, waited_ms);
        if (r.looked - due > late_ms + waited_ms) {
            ++stale;
            stale_list +=
                " " + std::to_string(r.looked - due) + "(" + std::to_string(waited_ms) + ")";
        } else {
            ++excused;
        }
    }
    std::fprintf(stderr,
                 "%s: %ld wake-ups in 1 s; %d of %zu readings of the count stale "
                 "(ms late (of which it waited for a processor):%s); %d late only by the "
                 "wait for a processor, up to %lld ms; allowed %lld ms%s\n",
                 woken <= 40 && stale == 0 ? "idle" : "busy", woken, stale, readings.size(),
                 stale_list.c_str(), excused, most_waited_ms, static_cast<long long>(late_ms),
                 queue_known ? "" : "; the kernel gives no run-queue delay");
}

TEST_F(runtime_test, an_idle_second_wakes_the_main_loop_only_for_ticks_and_phases) {
    EXPECT_EXIT(
        {
            fake->exit_hook.store(nullptr);
            runtime_static_init();
            startup_prepare(0, nullptr);
            platform_start_thread(timer_thread);
            screen_state.display_thread_running.store(1);
            platform_start_thread([] {
                main_loop_tid.store(static_cast<long>(syscall(SYS_gettid)));
                runtime_main_loop();
            });
            eventually([] { return service_state.main_loop_running.load(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            watch_an_idle_second();
            platform_exit(0);
        },
        ::testing::ExitedWithCode(0), "idle: [0-9]+ wake-ups in 1 s; 0 of");
}

} // namespace
