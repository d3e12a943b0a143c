// The line editor: reads one typed line into the variables of the input
// variable table, refusing at once every keystroke that would make the line
// unacceptable, so Enter always ends with valid values. Program thread.
#pragma once

#include <cstdint>

// One variable to read. kind: the variable kind (0x40000000 string,
// 0x20000020 single precision, ...); for a first variable of string kind,
// bit 9 (0x200) asks for whole-line mode. address: the number's storage, or
// the string variable's string_descriptor.
struct input_variable {
    uint32_t kind;
    void* address;
};

// Entries are numbered from 1; entry 0 is unused. Filled by the caller before
// each call.
constexpr int32_t input_variable_capacity = 64;
extern input_variable input_variable_table[input_variable_capacity + 1];

// The whole-line bit of a first string variable's kind.
constexpr uint32_t input_whole_line = 0x200;

// Blocks until Enter, or until the runtime shuts down (stop_flag; the caller
// then calls request_shutdown), or until a runtime error becomes pending
// while it waits for a key. newline 1: the cursor then moves to the start of
// the next line. variable_count: 1 to input_variable_capacity.
void line_input(int32_t variable_count, uint8_t newline);

// Longest line, in bytes.
constexpr int32_t line_input_limit = 255;

// The longest wait for a key before the ring is looked at again. A typed
// key, the shutdown and a pending error end the wait at once (they wake the
// program thread); the timeout only bounds what a missed wake could cost.
constexpr int line_input_poll_ms = 500;
