// Wake-ups between the threads: a thread waiting for something another
// thread does sleeps until it happens, or until its timeout, instead of
// polling for it.
//
// A wake word counts the wakes given. The waiter reads the count first,
// then checks what it waits for, and only then waits with the count it
// read; a wake given after that read has changed the count, so the wait
// returns at once and no wake is missed. The waker makes its change first
// and wakes afterwards.
#pragma once

#include <atomic>
#include <cstdint>

struct wake_word {
    std::atomic<uint32_t> count{0};
};

// Acquire: whatever the waker changed before its wake is visible after it.
uint32_t wake_count(const wake_word& w);
// Any thread.
void wake(wake_word& w);
// Returns when the count is no longer seen, after timeout_ms, or early for
// no reason; the caller checks again either way.
void wait_for_wake(const wake_word& w, uint32_t seen, int timeout_ms);

// The program thread's waits for a key (line input, the end prompt): a
// typed key, the shutdown's stop and a newly pending error end them.
extern wake_word program_wake;
// The runtime main-loop thread's wait between its passes: the program
// thread has finished a change of the screen (an output statement, a line
// input keystroke) and wants a frame of it now.
extern wake_word frame_wanted;
inline void ask_for_frame() {
    wake(frame_wanted);
}
