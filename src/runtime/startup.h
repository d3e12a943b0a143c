// Process start-up, before the window (or beside its set-up): the runtime's
// fixed tables, the current directory, the permanent strings and the command
// line, the clock base, the keyboard, fonts, palettes and the 80 x 25 text
// screen, then the three threads. The window code takes over afterwards.
#pragma once

#include <cstdint>

struct string_descriptor;

// The runtime's static set-up: storage of the string store and the other
// fixed tables. Once, before anything else of the runtime.
void runtime_static_init();

// Everything up to the threads, in order: the box-wait hook
// (act_on_end_while_in_box), the frame pool and the handle list,
// timer entry 0, the executable's directory as the
// current directory, font metrics, the image table, the scan-code buffer,
// the variable area, the emulated memory and the string store's low block,
// the permanent strings, command_line, the clock base, the keyboard, palettes
// and glyphs, and the text screen.
void startup_prepare(int argc, char** argv);

// Starts the program thread (running program), the timer thread and the
// runtime main-loop thread.
void startup_start_threads(void (*program)());

// The same start beside the caller's own: the box-wait hook and the current
// directory on the calling thread, then runtime_static_init, the rest of
// startup_prepare (with a copy of argv) and startup_start_threads on a
// thread of its own, while the caller goes on (the window's set-up, most of
// it the GL driver's loading). Once, from the main thread.
void startup_start_beside(int argc, char** argv, void (*program)());
// Returns once the start above is done (at once when there was none); from
// then on the caller sees everything it set up. A start that ends the
// process meanwhile finds the caller parked here.
void startup_wait_started();

// command_line: arguments 1 to argc - 1 joined by single spaces, as a
// permanent string (empty without arguments).
string_descriptor* build_command_line(int argc, char** argv);

// The clock base: clock_ms() now, and the wall clock's milliseconds since
// local midnight at the same moment.
void take_clock_base();
// Milliseconds since local midnight of a wall-clock time in milliseconds
// since the epoch; 0 when local time is unavailable.
uint32_t local_day_ms_at(int64_t epoch_ms);
