// How statements meet pending events and errors, and how the program thread
// ends: the event check of the statement frame, the unhandled-error box, the
// end prompt and the hand-over of the process end to the runtime main-loop
// thread.
#pragma once

#include "base/statement_frame.h"

#include <atomic>
#include <cstdint>

// Called by a statement's check points while event_flag is up. Holds the
// thread while paused, never returns once the runtime shuts down (or the user
// ends the program from the error box), reports a pending error, otherwise
// runs the event dispatcher.
void event_check(int32_t source_line);

// The statement frame's check point: one flag test when nothing is pending.
inline void statement_check_point(int32_t source_line) {
    if (statement_frame.event_flag.load(std::memory_order_acquire) != 0) event_check(source_line);
}

// Shows the pending error with the line that found it. Returns only when the
// user chose to continue, with error_code cleared. Program thread only.
void report_error();

// The table message for an ordinary error code, "Unprintable error" for any
// code without one.
const char* error_message(int32_t code);

// Marks the program thread parked (in threads_stopped) and waits for the
// runtime main-loop thread to end the process. Never returns.
[[noreturn]] void request_shutdown();

// The dialogue's last statement: "Press any key to continue" on the bottom
// row, a key, then the orderly end. Never returns.
[[noreturn]] void end_program();
// The longest wait of the end prompt before it looks at the ring again; a
// typed key and the shutdown end the wait at once.
constexpr int end_prompt_poll_ms = 500;

// How the dispatcher runs a due timer's routine (program thread only). This
// program binds no routine, so run_timer_routine stays null; tests install
// one.
struct event_dispatch_record {
    // A routine is running: the dispatcher then does nothing.
    bool routine_running = false;
    void (*run_timer_routine)(int32_t routine) = nullptr;
};
extern event_dispatch_record event_dispatch;

// Takes every due timer, in table order.
void dispatch_events();

// The box-wait hook that start-up installs (platform_set_box_wait_hook): a
// thread held in a message box still answers a request to end. The runtime
// main-loop thread (in an alert of frame production, or in the critical box
// of a division by zero) runs the shutdown when the window is closed, Break
// is pressed or the program asked to end; the program thread parks
// (request_shutdown) once the shutdown has begun; the main thread answers a
// park request. The box goes with the process.
void act_on_end_while_in_box();
