/*
 * Takes the program thread from an event check through timer routines and error boxes to its final
 * park. event_check consumes the event flag, obeys stop and pause, then either reports a pending
 * error or runs the due timer routines. An error the user declines to continue from sets
 * end_requested and enters request_shutdown, which never returns. The threads meet only through
 * the atomics of statement_frame and service_state, so the order of the stores matters. A thread
 * held in a message box can act on an ending through act_on_end_while_in_box.
 */
#include "runtime/program_end.h"

#include "base/statement_frame.h"
#include "platform/front_end.h"
#include "platform/platform.h"
#include "runtime/service_threads.h"

#include <cstdio>

// Shared by every dispatch: the guard against nesting and the callback that runs a routine. With
// no callback set, a due timer is still consumed.
event_dispatch_record event_dispatch;

namespace {

// Found by a linear search on code, so gaps in the numbering are harmless.
struct error_text {
    int32_t code;
    const char* message;
};

// The runtime's ordinary error messages (68 entries). Codes 300-313 are
// reported without the choice to continue.
constexpr error_text error_texts[] = {
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {258, "Invalid handle"},
    {300, "Memory region out of range"},
    {301, "Invalid size"},
    {302, "Source memory region out of range"},
    {303, "Destination memory region out of range"},
    {304, "Source and destination memory regions out of range"},
    {305, "Source memory has been freed"},
    {306, "Destination memory has been freed"},
    {307, "Memory already freed"},
    {308, "Memory has been freed"},
    {309, "Memory not initialized"},
    {310, "Source memory not initialized"},
    {311, "Destination memory not initialized"},
    {312, "Source and destination memory not initialized"},
    {313, "Source and destination memory have been freed"},
};
// Catches an entry lost or added by accident; a deliberate change to the table must change this
// count too.
static_assert(sizeof error_texts / sizeof error_texts[0] == 68);

} // namespace

// Returns a string literal, never null, so callers need not free or check it. Code 11, for
// example, has no entry and gives the fallback text.
const char* error_message(int32_t code) {
    for (const auto& e : error_texts)
        if (e.code == code) return e.message;
    return "Unprintable error";
}

void dispatch_events() {
    // A timer routine that reaches event_check itself comes back here; returning keeps one routine
    // from starting inside another.
    if (event_dispatch.routine_running) return;
    int32_t count = service_state.timer_count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count && i < timer_table_capacity; ++i) {
        timer_entry& t = service_state.timer_table[i];
        if (!t.in_use.load(std::memory_order_acquire)) continue;
        int32_t routine = t.routine.load(std::memory_order_acquire);
        // A skipped timer keeps its pending value, so a tick already due is still there when state
        // becomes 1.
        if (routine == 0 || t.state.load(std::memory_order_acquire) != 1) continue;
        uint8_t due = 1;
        // pending goes from 1 (due) to 2 (running) to 0. The exchange fails on any other value, so
        // one tick runs the routine once.
        if (!t.pending.compare_exchange_strong(due, 2, std::memory_order_acq_rel)) continue;
        event_dispatch.routine_running = true;
        if (event_dispatch.run_timer_routine) event_dispatch.run_timer_routine(routine);
        event_dispatch.routine_running = false;
        t.pending.store(0, std::memory_order_release);
    }
}

void event_check(int32_t source_line) {
    // Clearing with acquire pairs with the release of whoever raised the
    // flag, so the error code, pause or stop behind it is seen below.
    statement_frame.event_flag.exchange(0, std::memory_order_acq_rel);
    // Stop is tested before pause on each round, so a paused program can still be shut down.
    for (;;) {
        if (statement_frame.stop_flag.load(std::memory_order_acquire)) request_shutdown();
        if (!statement_frame.pause_flag.load(std::memory_order_acquire)) break;
        platform_sleep(10);
    }
    // An error goes before the timers; if the user continues, due timers keep their pending mark
    // for a later check.
    if (statement_frame.error_code.load(std::memory_order_acquire) != 0) {
        statement_frame.error_line = source_line;
        report_error();
        return;
    }
    dispatch_events();
}

void report_error() {
    int32_t code = statement_frame.error_code.load(std::memory_order_acquire);
    bool critical =
        code >= error_codes::memory_region_first && code <= error_codes::memory_region_last;
    char body[256];
    char title[256];
    std::snprintf(body, sizeof body, "Line:%u\n%s%s",
                  static_cast<uint32_t>(statement_frame.error_line), error_message(code),
                  critical ? "" : "\nContinue?");
    std::snprintf(title, sizeof title, "%s%d", critical ? "Critical Error #" : "Unhandled Error #",
                  code);
    // platform_exit does not return, so only errors that allow continuing get past this block.
    if (critical) {
        current_front_end().message_box(title, body, box_buttons::ok);
        platform_exit(0);
    }
    // While this is set, act_on_end_while_in_box leaves the thread in its box; the stop flag is
    // checked once the box closes.
    statement_frame.program_in_error_box.store(1, std::memory_order_release);
    box_answer answer = current_front_end().message_box(title, body, box_buttons::yes_no);
    statement_frame.program_in_error_box.store(0, std::memory_order_release);
    // The runtime began to shut down while the box was up: whatever the
    // answer, the program thread only parks now.
    if (statement_frame.stop_flag.load(std::memory_order_acquire)) request_shutdown();
    // A box that could not be shown counts as Yes.
    if (answer == box_answer::no || answer == box_answer::ok) {
        // Must come before request_shutdown, which waits for a stop that end_asked can only report
        // once this is set.
        statement_frame.end_requested.store(1, std::memory_order_release);
        request_shutdown();
    }
    // Without this the next event_check would report the same error again.
    statement_frame.error_code.store(0, std::memory_order_release);
}

// Never returns, and callers rely on that. The bit is set before the wait so that this thread
// already counts as stopped; fetch_or leaves the other threads' bits alone.
void request_shutdown() {
    statement_frame.threads_stopped.fetch_or(threads_stopped_bits::program_thread,
                                             std::memory_order_acq_rel);
    while (!statement_frame.stop_flag.load(std::memory_order_acquire)) platform_sleep(16);
    // Returning would let the program run on during the shutdown, so the thread sleeps here until
    // the process ends.
    for (;;) platform_sleep(16);
}

namespace {

bool end_asked() {
    return statement_frame.exit_request.load(std::memory_order_acquire) != 0 ||
           statement_frame.end_requested.load(std::memory_order_acquire) != 0;
}

} // namespace

// Returns when nothing is ending, and the box goes on waiting; otherwise what happens depends on
// which thread is held.
void act_on_end_while_in_box() {
    if (on_main_loop_thread()) {
        if (end_asked()) run_shutdown_sequence();
        return;
    }
    if (platform_on_main_thread()) {
        // Returns at once unless another thread has requested the park.
        platform_main_thread_safe_point();
        return;
    }
    // The program thread (the only other thread that shows boxes). In the
    // unhandled-error box it already counts as parked.
    if (statement_frame.stop_flag.load(std::memory_order_acquire) &&
        !statement_frame.program_in_error_box.load(std::memory_order_acquire))
        request_shutdown();
}
