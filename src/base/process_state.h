// Process-wide values that start-up sets and other layers read: the command
// line, the clock base and the window's title.
#pragma once

#include <atomic>
#include <cstdint>

struct string_descriptor;

struct process_state_record {
    // The arguments after the program name joined by single spaces; a
    // permanent string, empty without arguments. Program thread after
    // start-up (the hand-over check shortens it before the first statement).
    string_descriptor* command_line = nullptr;
    // Low 32 bits of clock_ms() when start-up took the clock base, and the
    // wall clock's milliseconds since local midnight at that moment (0 when
    // local time is unavailable). Written before the threads start.
    uint32_t clock_base_ticks = 0;
    uint32_t clock_base_ms = 0;
    // A title given before the window exists; null: "Untitled".
    std::atomic<const char*> window_title{nullptr};
};
extern process_state_record process_state;

// A TZ that names a file (":/path", or a name under the zone directory) which
// exists but is no regular file, or cannot be read: the C library would
// open it for local time and wait on a FIFO for good. Such a TZ is dropped
// (local time then is the system's), with one line on standard error. First
// thing at start-up, before any thread reads the environment or local time.
void drop_unusable_time_zone();
