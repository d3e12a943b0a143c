// The statement frame's shared state and the one entry for runtime errors.
//
// This is the bottom of the runtime: every other layer may include it. The
// words other threads read are atomics; each names its writers and readers.
#pragma once

#include <atomic>
#include <cstdint>

struct statement_frame_record {
    // Pending runtime error, 0 = none. Set by raise_error (any thread, first
    // error wins), cleared by report_error on the program thread.
    std::atomic<int32_t> error_code{0};
    // Non-zero: the program thread must call event_check at its next check
    // point. Raised by raise_error, shutdown, the Pause key and due timers.
    std::atomic<int32_t> event_flag{0};
    // Label of the running statement (program thread only).
    double current_line_label = 0;
    // Source line shown after "Line:" (program thread only).
    int32_t error_line = 0;
    // The runtime is shutting down. Written by the runtime main-loop thread,
    // read by the program and timer threads; never comes down.
    std::atomic<uint8_t> stop_flag{0};
    // Paused by the Pause key (main thread); read by the program thread.
    std::atomic<uint8_t> pause_flag{0};
    // The program asked to end (program thread, key handling); read by the
    // runtime main-loop thread.
    std::atomic<uint8_t> end_requested{0};
    // The window was closed (main thread); read by the runtime main-loop
    // thread.
    std::atomic<int32_t> exit_request{0};
    // threads_stopped_bits: the program thread parked, the timer thread left
    // its loop. Set with fetch_or: two threads add their bits, a plain add
    // could lose one.
    std::atomic<uint32_t> threads_stopped{0};
    // 1 while the program thread waits in the unhandled-error box (program
    // thread). It touches nothing there, so the shutdown need not wait for
    // the user's answer; the box's process goes with ours.
    std::atomic<uint8_t> program_in_error_box{0};
};
extern statement_frame_record statement_frame;

// An error is recorded and not yet handled. Acquire: a thread that sees the
// code also sees what the raising thread did before raising it. Any thread.
inline bool error_pending() {
    return statement_frame.error_code.load(std::memory_order_acquire) != 0;
}

namespace threads_stopped_bits {
constexpr uint32_t program_thread = 1;
constexpr uint32_t timer_thread = 2;
constexpr uint32_t all = program_thread | timer_thread; // the process may end
} // namespace threads_stopped_bits

// Every word back to its start value (tests, before each fresh run).
void reset_statement_frame();

// The runtime's error codes that this program raises, named after their
// messages. Codes 502 to 518 are "Out of memory" in one particular store,
// shown as "Critical Error #" followed by the code less 500.
namespace error_codes {
constexpr int32_t illegal_function_call = 5;
constexpr int32_t out_of_memory = 7;
constexpr int32_t division_by_zero = 11;        // critical
constexpr int32_t critical_out_of_memory = 257; // "Critical Error #1"
constexpr int32_t invalid_handle = 258;
constexpr int32_t memory_region_first = 300; // 300-313: reported, never continued
constexpr int32_t memory_region_last = 313;
constexpr int32_t store_out_of_memory_first = 502; // 502-518: critical
constexpr int32_t image_table_out_of_memory = 502;
constexpr int32_t free_slot_stack_out_of_memory = 503;
constexpr int32_t variable_area_out_of_memory = 504;
constexpr int32_t string_free_stack_out_of_memory = 508; // and the descriptor chunks
constexpr int32_t string_low_list_out_of_memory = 509;
constexpr int32_t string_main_list_out_of_memory = 510;
constexpr int32_t string_temporary_list_out_of_memory = 511;
constexpr int32_t string_main_buffer_out_of_memory = 512;
constexpr int32_t string_low_block_out_of_memory = 513;   // no room for a low text
constexpr int32_t string_low_records_out_of_memory = 514; // records grew into the texts
constexpr int32_t input_snapshot_out_of_memory = 516;     // line input's copy of the page
constexpr int32_t input_working_copy_out_of_memory = 517;
constexpr int32_t store_out_of_memory_last = 518;
} // namespace error_codes

// Critical codes show their box and end the process (does not return).
// Otherwise records code (<= 0 becomes 5) unless an error is pending, and
// returns the code now pending. Callable from any thread.
int32_t raise_error(int32_t code);

// "Alert" OK boxes for the runtime's internal failures.
void show_alert(const char* text);
void show_alert_number(int32_t n);

// The runtime's clock: milliseconds since the process started, from the
// platform's monotonic clock (which a test platform may set).
int64_t clock_ms();
