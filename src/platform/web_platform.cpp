#include "platform/web_platform.h"

#include <emscripten/threading.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "an atomic wait needs the atomic word to be the plain word");

namespace {
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();
} // namespace

void web_platform::start_thread(void (*body)()) {
    std::thread(body).detach();
}

void web_platform::sleep_ms(int ms) {
    if (ms <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t web_platform::monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 process_start)
        .count();
}

void web_platform::wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) {
    // Never on the browser's main thread: no thread of the program runs there.
    emscripten_futex_wait(const_cast<std::atomic<uint32_t>*>(&word), seen,
                          timeout_ms < 0 ? INFINITY : static_cast<double>(timeout_ms));
}

void web_platform::wake_word(std::atomic<uint32_t>& word) {
    emscripten_futex_wake(&word, INT_MAX);
}

int web_platform::change_directory(const char*) {
    return -1;
}

void web_platform::exit_process(int code) {
    platform_prepare_exit(code);
    // Ends the runtime from this worker: Emscripten hands the exit to the
    // page's thread, which stops every worker and reports the code.
    std::exit(code);
}

void install_web_platform(web_platform* services) {
    install_platform(services);
}
