#include "runtime/service_threads.h"

#include "base/conventional_memory.h"
#include "base/process_state.h"
#include "base/statement_frame.h"
#include "frames/frames.h"
#include "input/keyboard.h"
#include "platform/front_end.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

service_state_record service_state;

namespace {

constexpr uint32_t ms_per_day = 86400000;

bool pause_requested(const std::atomic<int32_t>& word) {
    return word.load(std::memory_order_acquire) == handshake::requested;
}

} // namespace

bool scan_timers(double now) {
    int32_t count = service_state.timer_count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count && i < timer_table_capacity; ++i) {
        timer_entry& t = service_state.timer_table[i];
        if (t.in_use.load(std::memory_order_acquire) &&
            t.routine.load(std::memory_order_acquire) != 0 &&
            t.state.load(std::memory_order_acquire) != 0 &&
            t.pending.load(std::memory_order_acquire) == 0 && now - t.last_due > t.interval) {
            if (t.last_due == 0) {
                // Just given its interval or switched on again: due one full
                // interval from now.
                t.last_due = now;
            } else {
                t.last_due += t.interval;
                // Fallen behind by a whole period or more: the missed
                // periods are dropped and the timer counts from now.
                if (std::fabs(now - t.last_due) >= t.interval) t.last_due = now;
                t.pending.store(1, std::memory_order_release);
                statement_frame.event_flag.store(1, std::memory_order_release);
            }
        }
        if (pause_requested(service_state.timer_thread_pause)) return false;
    }
    return true;
}

bool any_timer_armed() {
    int32_t count = service_state.timer_count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count && i < timer_table_capacity; ++i) {
        const timer_entry& t = service_state.timer_table[i];
        if (t.in_use.load(std::memory_order_acquire) &&
            t.routine.load(std::memory_order_acquire) != 0 &&
            t.state.load(std::memory_order_acquire) != 0)
            return true;
    }
    return false;
}

int timer_pass_sleep_ms(uint32_t passes, bool armed) {
    // Yielding between scans keeps an armed timer within a few milliseconds
    // of its moment, at about a thousand wake-ups a second. With nothing
    // armed there is nothing to be late for: arming a timer wakes the
    // thread (a timer armed without the wake is seen at most one idle sleep
    // later), and its first due moment is a whole interval after that first
    // scan anyway. Nothing in this program arms a timer, so the thread would
    // otherwise spin for the whole run.
    if (!armed) return timer_idle_sleep_ms;
    return passes % 4 == 0 ? 1 : 0;
}

void wake_timer_thread() {
    wake(service_state.timer_wake);
}

void timer_thread() {
    uint32_t passes = 0;
    for (;;) {
        // Read before the table is: a timer armed after it wakes the wait.
        const uint32_t seen = wake_count(service_state.timer_wake);
        int32_t pause = service_state.timer_thread_pause.load(std::memory_order_acquire);
        if (pause == handshake::requested) {
            service_state.timer_thread_pause.store(handshake::granted, std::memory_order_release);
            pause = handshake::granted;
        }
        if (pause != handshake::free) {
            platform_sleep(0);
        } else {
            // A pause requested during the scan starts the pass again.
            if (!scan_timers(static_cast<double>(clock_ms()) * 0.001)) continue;
            ++passes;
            const bool armed = any_timer_armed();
            const int sleep = timer_pass_sleep_ms(passes, armed);
            // Unarmed, the idle sleep ends early when a timer is armed or
            // the runtime stops.
            if (armed)
                platform_sleep(sleep);
            else if (!statement_frame.stop_flag.load(std::memory_order_acquire))
                wait_for_wake(service_state.timer_wake, seen, sleep);
        }
        if (statement_frame.stop_flag.load(std::memory_order_acquire)) break;
    }
    statement_frame.threads_stopped.fetch_or(threads_stopped_bits::timer_thread,
                                             std::memory_order_acq_rel);
}

uint32_t timer_ticks_for(uint32_t clock_low, uint32_t base_ticks, uint32_t base_ms) {
    uint32_t ms = (clock_low - base_ticks + base_ms) % ms_per_day;
    return static_cast<uint32_t>(ms * 0.0182);
}

void update_timer_ticks() {
    uint32_t ticks = timer_ticks_for(static_cast<uint32_t>(clock_ms()),
                                     process_state.clock_base_ticks, process_state.clock_base_ms);
    // Three bytes only: the byte at 0x46F is not the tick counter's.
    for (uint32_t i = 0; i < 3; ++i)
        std::atomic_ref<uint8_t>(conventional_memory[conventional_address::timer_ticks + i])
            .store(static_cast<uint8_t>(ticks >> (8 * i)), std::memory_order_relaxed);
}

void floating_point_fault_in_signal_handler(bool sent) {
    const bool main_loop = service_state.main_loop_running.load(std::memory_order_acquire);
    if (sent && main_loop) {
        // Taken up by the runtime main-loop thread at its next pass, outside
        // any signal handler.
        service_state.floating_point_fault.store(1, std::memory_order_release);
        return;
    }
    bool hand_over =
        main_loop && !pthread_equal(service_state.main_loop_thread.load(std::memory_order_acquire),
                                    pthread_self());
    if (!hand_over) {
        raise_error(error_codes::division_by_zero);
        std::abort(); // not reached: 11 is critical
    }
    service_state.floating_point_fault.store(1, std::memory_order_release);
    // Returning would run the faulting instruction again.
    for (;;) pause();
}

void run_shutdown_sequence() {
    // stop_flag before event_flag: whoever sees the event sees the stop.
    statement_frame.stop_flag.store(1, std::memory_order_release);
    statement_frame.event_flag.store(1, std::memory_order_release);
    // The program thread may be waiting for a key, the timer thread for a
    // timer: both see the stop at once.
    wake(program_wake);
    wake_timer_thread();
    // A program thread held in the unhandled-error box counts as parked: it
    // would otherwise keep the process alive until someone answers the box.
    // It counts so from the second test on, so that an answer given just as
    // the shutdown began still parks the thread on its way out of the box.
    for (int tests = 0;; ++tests) {
        uint32_t stopped = statement_frame.threads_stopped.load(std::memory_order_acquire);
        if (tests > 0 && statement_frame.program_in_error_box.load(std::memory_order_acquire))
            stopped |= threads_stopped_bits::program_thread;
        if (stopped == threads_stopped_bits::all) break;
        platform_sleep(16);
    }
    platform_exit(0);
}

bool on_main_loop_thread() {
    return service_state.main_loop_running.load(std::memory_order_acquire) &&
           pthread_equal(service_state.main_loop_thread.load(std::memory_order_acquire),
                         pthread_self());
}

namespace {

// One call of frame production with the new frame presented at once.
void production_pass() {
    auto& published = frame_production.published_frames;
    const uint64_t before = published.load(std::memory_order_relaxed);
    produce_frame();
    if (published.load(std::memory_order_relaxed) != before) current_front_end().frame_published();
}

// The frames asked for that extra passes have produced (this thread only).
uint32_t frames_served = 0;

// The flash and blink phase the runtime main-loop thread is in (this thread
// only): when it began and frame_counter's value then, a multiple of
// frame_steps_per_phase.
int64_t phase_began = 0;
uint32_t phase_counter = 0;

// Starts the next phase when its moment has come. A late start is carried
// into the phase after it, so no phase is ever shorter than its steps.
bool next_phase_if_due(int64_t now) {
    if (now - phase_began < frame_phase_ms) return false;
    phase_began = now;
    phase_counter += frame_steps_per_phase;
    service_state.frame_counter.store(phase_counter, std::memory_order_release);
    return true;
}

// frame_counter as the cadence has it at now, for a frame made within a
// phase. Never beyond the phase's last step: only next_phase_if_due begins
// the next one.
void count_steps_to(int64_t now) {
    const int64_t steps = (now - phase_began) / frame_step_ms;
    const uint32_t counter =
        phase_counter + static_cast<uint32_t>(std::min<int64_t>(steps, frame_steps_per_phase - 1));
    if (counter != service_state.frame_counter.load(std::memory_order_relaxed))
        service_state.frame_counter.store(counter, std::memory_order_release);
}

} // namespace

int ms_to_next_tick(uint32_t clock_low, uint32_t base_ticks, uint32_t base_ms) {
    const uint32_t ticks = timer_ticks_for(clock_low, base_ticks, base_ms);
    const uint32_t ms = (clock_low - base_ticks + base_ms) % ms_per_day;
    // The estimate from the rate, then put right by the count itself (the
    // rate's rounding, midnight).
    int64_t d = static_cast<int64_t>(std::ceil((ticks + 1) / 0.0182)) - ms;
    if (d < 1) d = 1;
    if (d > 60) d = 60;
    while (d > 1 &&
           timer_ticks_for(clock_low + static_cast<uint32_t>(d - 1), base_ticks, base_ms) != ticks)
        --d;
    while (d < 60 &&
           timer_ticks_for(clock_low + static_cast<uint32_t>(d), base_ticks, base_ms) == ticks)
        ++d;
    return static_cast<int>(d);
}

void wait_between_passes(int ms) {
    const int64_t start = clock_ms();
    for (int left = ms; left > 0; left = ms - static_cast<int>(clock_ms() - start)) {
        const uint32_t asked = wake_count(frame_wanted);
        if (asked == frames_served) {
            wait_for_wake(frame_wanted, asked, left);
            // The whole wait without a request: the pass is due.
            if (wake_count(frame_wanted) == asked) return;
            continue;
        }
        frames_served = asked;
        const int64_t now = clock_ms();
        if (!next_phase_if_due(now)) count_steps_to(now);
        production_pass();
    }
}

void runtime_main_loop() {
    // Frames asked for from now on are served; before it, the first
    // regular pass shows the screen anyway.
    frames_served = wake_count(frame_wanted);
    phase_began = clock_ms();
    phase_counter = service_state.frame_counter.load(std::memory_order_relaxed);
    service_state.main_loop_thread.store(pthread_self(), std::memory_order_release);
    service_state.main_loop_running.store(true, std::memory_order_release);
    // The first frame a regular pass after the start, as it always was.
    int64_t first_frame_at = phase_began + main_loop_pass_ms;
    for (;;) {
        if (service_state.floating_point_fault.load(std::memory_order_acquire))
            raise_error(error_codes::division_by_zero);
        if (pause_requested(service_state.main_loop_pause)) {
            service_state.main_loop_pause.store(handshake::granted, std::memory_order_release);
            while (service_state.main_loop_pause.load(std::memory_order_acquire) ==
                   handshake::granted)
                platform_sleep(1);
        }
        if (statement_frame.exit_request.load(std::memory_order_acquire) != 0)
            run_shutdown_sequence();
        update_timer_ticks();

        // Nothing on the screen can change by itself before the next tick
        // of the count at 0x46C or the next flash phase, whichever comes
        // first; a frame asked for meanwhile is made at once. Each wake-up
        // also takes what can only be polled: the end and pause requests,
        // the front end's held input and the lock keys (so all of them are
        // seen within a tick, 55 ms).
        const int64_t now = clock_ms();
        int64_t until = std::min<int64_t>(now + ms_to_next_tick(static_cast<uint32_t>(now),
                                                                process_state.clock_base_ticks,
                                                                process_state.clock_base_ms),
                                          phase_began + frame_phase_ms);
        if (first_frame_at >= 0) until = std::min(until, first_frame_at);
        wait_between_passes(static_cast<int>(std::max<int64_t>(until - now, 1)));
        if (statement_frame.end_requested.load(std::memory_order_acquire)) {
            // Also releases a pause requester waiting for its grant.
            service_state.main_loop_pause.store(handshake::granted, std::memory_order_release);
            run_shutdown_sequence();
        }
        update_timer_ticks();

        // A front end may hold input its loop does not wait on (the
        // window's second connection: Pause, Break, exposures); its loop
        // sleeps until an event of its own comes, so it is woken here.
        if (current_front_end().input_waiting()) current_front_end().wake();
        // A phase's frame; on the other wake-ups a frame only when the page
        // changed without one being asked for (one comparison otherwise).
        // frame_counter's phase bit is right for both: it changes only
        // where a phase begins.
        next_phase_if_due(clock_ms());
        first_frame_at = -1;
        production_pass();
        poll_lock_keys();
    }
}
