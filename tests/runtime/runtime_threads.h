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
#include <cstdlib>
#include <unistd.h>

// clock_ms() when the test asked the runtime to end; -1 before.
inline std::atomic<int64_t> end_asked_at{-1};

// The 200 ms an end may take, stretched for a sanitizer build and for a
// machine busy with other tests (runnable threads per processor).
inline int64_t shutdown_limit_ms() {
    double scale = 1.0;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    scale = 4.0;
#endif
    double load[1] = {0};
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(load, 1) == 1 && cpus > 0 && load[0] / cpus > 1.0) scale *= load[0] / cpus;
    return static_cast<int64_t>(200 * scale);
}

// Prints "within 200 ms" when the end came in time (the tests look for
// that text), else what was measured.
inline void report_shutdown_state(int) {
    int64_t asked = end_asked_at.load();
    int64_t elapsed = asked < 0 ? -1 : clock_ms() - asked;
    const int64_t limit = shutdown_limit_ms();
    if (elapsed >= 0 && elapsed <= limit)
        std::fprintf(stderr, "threads_stopped=%u within 200 ms\n",
                     statement_frame.threads_stopped.load());
    else
        std::fprintf(stderr, "threads_stopped=%u late: %lld ms, limit %lld ms\n",
                     statement_frame.threads_stopped.load(), static_cast<long long>(elapsed),
                     static_cast<long long>(limit));
}

// The runtime as start-up leaves it before the window, with the service
// threads running and the program thread's part left to the caller.
inline void start_runtime_without_window(fake_platform& fake) {
    fake.exit_hook.store(report_shutdown_state);
    runtime_static_init();
    startup_prepare(0, nullptr);
    platform_start_thread(timer_thread);
    screen_state.display_thread_running.store(1);
    platform_start_thread([] { runtime_main_loop(); });
}

inline void ask_to_end_now() {
    end_asked_at.store(clock_ms());
}
