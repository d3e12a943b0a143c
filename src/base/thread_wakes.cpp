/*
 * Wake counts are kept in atomics here, while the platform does the sleeping and waking.
 */
#include "base/thread_wakes.h"

#include "platform/platform.h"

wake_word program_wake;
wake_word frame_wanted;

uint32_t wake_count(const wake_word& w) {
    return w.count.load(std::memory_order_acquire);
}

void wake(wake_word& w) {
    // Raised before the platform call, so a woken waiter finds its seen count stale.
    w.count.fetch_add(1, std::memory_order_acq_rel);
    platform().wake_word(w.count);
}

void wait_for_wake(const wake_word& w, uint32_t seen, int timeout_ms) {
    platform().wait_on_word(w.count, seen, timeout_ms);
}
