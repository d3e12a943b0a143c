// Waiting on a 32-bit word with the Linux futex calls: the waiter sleeps in
// the kernel while the word holds the value it last saw, and the writer of
// the word wakes it after changing it. Process-private futexes.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex needs the atomic word to be the plain word");

// Returns when word no longer holds seen, when woken, after timeout_ms (a
// negative timeout waits for the wake alone), or on a signal.
inline void futex_wait_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) {
    timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    syscall(SYS_futex, const_cast<std::atomic<uint32_t>*>(&word), FUTEX_WAIT_PRIVATE, seen,
            timeout_ms < 0 ? nullptr : &timeout, nullptr, 0);
}

// Wakes every thread waiting on word.
inline void futex_wake_word(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
