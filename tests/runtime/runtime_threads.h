// For death tests that let the runtime end the process: a real runtime (no
// window) with its timer and main-loop threads, and an exit hook that
// reports what the shutdown must guarantee.
#pragma once

#include "base/process_state.h"
#include "platform/fake_platform.h"
#include "runtime/service_threads.h"
#include "runtime/startup.h"
#include "screen/screen.h"

#include <atomic>
#include <cstdio>

// clock_ms() when the test asked the runtime to end; -1 before.
inline std::atomic<int64_t> end_asked_at{-1};

inline void report_shutdown_state(int) {
    int64_t asked = end_asked_at.load();
    int64_t elapsed = asked < 0 ? -1 : clock_ms() - asked;
    std::fprintf(stderr, "threads_stopped=%u %s\n", statement_frame.threads_stopped.load(),
                 elapsed >= 0 && elapsed <= 200 ? "within 200 ms" : "late");
}

// The runtime as start-up leaves it before the window, with the service
// threads running and the program thread's part left to the caller.
inline void start_runtime_without_window(fake_platform& fake) {
    fake.before_exit.store(report_shutdown_state);
    runtime_static_init();
    startup_prepare(0, nullptr);
    platform_start_thread(timer_thread);
    screen_state.display_thread_running.store(1);
    platform_start_thread([] { runtime_main_loop(); });
}

inline void ask_to_end_now() {
    end_asked_at.store(clock_ms());
}
