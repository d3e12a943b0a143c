// The timer thread and the runtime main-loop thread: due timers, emulated
// timer ticks, frame production, lock-key polling and the orderly end of the
// process.
#pragma once

#include "base/handshake.h"
#include "base/thread_wakes.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// One program timer. Entry 0 is the program's main timer, present from the
// start; this program binds no routine to it.
struct timer_entry {
    std::atomic<uint8_t> in_use{0};
    // Bound routine; 0 = none.
    std::atomic<int32_t> routine{0};
    int32_t arguments[2] = {0, 0};
    // 0 off, 1 on, 2 stopped (due moments recorded, not dispatched).
    std::atomic<uint8_t> state{0};
    // 0 idle, 1 due (timer thread), 2 running (dispatcher, back to 0 after).
    std::atomic<uint8_t> pending{0};
    // Seconds; written only while the timer thread is paused.
    double interval = 0;
    // Seconds (clock_ms x 0.001) of the last due moment, 0 = not yet started.
    // Timer thread only.
    double last_due = 0;
};

constexpr int timer_table_capacity = 1;

struct service_state_record {
    // The steps of the flash cadence (see main_loop_pass_ms below), written
    // by the runtime main-loop thread before each frame it makes; frame
    // production derives the blink and cursor phases from it.
    std::atomic<uint32_t> frame_counter{0};
    // Pause handshakes (base/handshake.h): a thread that needs the timer
    // thread or the main loop held stores requested and waits for granted,
    // which the held thread stores (both release); it stores free when done.
    std::atomic<int32_t> timer_thread_pause{handshake::free};
    std::atomic<int32_t> main_loop_pause{handshake::free};
    // Set by the floating-point-exception handler of another thread; the
    // runtime main-loop thread then raises the critical error 11.
    std::atomic<int32_t> floating_point_fault{0};
    // The runtime main-loop thread, once it runs.
    std::atomic<pthread_t> main_loop_thread{};
    std::atomic<bool> main_loop_running{false};
    timer_entry timer_table[timer_table_capacity];
    std::atomic<int32_t> timer_count{1};
    // The timer thread waits on it while no timer is armed.
    wake_word timer_wake;
};
extern service_state_record service_state;

// Thread bodies, started by start-up.
void timer_thread();
[[noreturn]] void runtime_main_loop();

// One scan of the timer table at now (seconds); marks due timers pending and
// raises event_flag. False when a pause request cut the scan short.
bool scan_timers(double now);

// True while some entry could become due: in use, bound to a routine, and
// on or stopped.
bool any_timer_armed();
// The timer thread's sleep after a scan (passes counted from 1): it yields,
// sleeping 1 ms every fourth scan, while a timer is armed. While none is, it
// waits up to timer_idle_sleep_ms for wake_timer_thread.
constexpr int timer_idle_sleep_ms = 1000;
int timer_pass_sleep_ms(uint32_t passes, bool armed);
// Whoever arms or changes a timer entry, or asks the timer thread to pause,
// calls this afterwards: the thread may be waiting with nothing armed.
void wake_timer_thread();

// The runtime main-loop thread's cadence: frame_counter steps once every two
// passes of main_loop_pass_ms, and the flash and blink phases (bit 3 of it)
// change every frame_steps_per_phase steps, so a phase lasts at least
// frame_phase_ms. The thread does not wake for steps that change nothing on
// the screen: it sleeps until the next tick of the count at 0x46C, the next
// phase or a frame asked for (ask_for_frame), whichever comes first. A phase
// begins on the wake-up at its moment (a late one carries the lateness into
// the next phase, as a late pass would), with frame_counter at the phase's
// first step; a frame asked for within a phase is made at once with
// frame_counter at the step the cadence has reached. Production, the
// counter's one reader, so sees the count and the phases of the cadence.
constexpr int main_loop_pass_ms = 16;
constexpr int frame_step_ms = 2 * main_loop_pass_ms;
constexpr uint32_t frame_steps_per_phase = 8;
constexpr int frame_phase_ms = frame_step_ms * static_cast<int>(frame_steps_per_phase);
// The wait from now until a regular wake-up ms later, with a production pass
// for every frame asked for meanwhile.
void wait_between_passes(int ms);

// The emulated BIOS tick count at 0x46C-0x46E: 18.2 ticks a second counted
// from local midnight, from the clock base.
void update_timer_ticks();
uint32_t timer_ticks_for(uint32_t clock_low, uint32_t base_ticks, uint32_t base_ms);
// Milliseconds from clock_low until the count above next changes (1 to 60).
int ms_to_next_tick(uint32_t clock_low, uint32_t base_ticks, uint32_t base_ms);

// The floating-point-exception handler's work: "Division by zero" and the
// end of the process. A signal handler may call only async-signal-safe
// functions, and the box is anything but; so a faulting thread other than
// the runtime main-loop thread hands the error to that thread and waits
// there for the end. A signal sent from outside (sent true; no instruction
// faulted) is handed over by whichever thread receives it, which then
// returns: the main thread must stay free to handle the window (a close
// while the box is up ends the process). Otherwise never returns.
void floating_point_fault_in_signal_handler(bool sent = false);

// The orderly end: stop_flag and event_flag, wait until threads_stopped holds
// threads_stopped_bits::all, exit(0). Runtime main-loop thread only.
[[noreturn]] void run_shutdown_sequence();

// True on the runtime main-loop thread once it runs.
bool on_main_loop_thread();
