// The adding dialogue: sixteen statements that read two numbers, print their
// sum and ask whether to add more. Runs on the program thread.
#pragma once

#include <cstdint>

struct string_descriptor;

enum : int32_t { statement_begins = 0, statement_text_built = 1, statement_checked = 2 };

struct dialogue_state_record {
    // The variables, created on the first entry and kept for the whole run.
    float* first_number = nullptr;
    float* second_number = nullptr;
    float* sum = nullptr;
    string_descriptor* answer = nullptr;
    // temporary_count when the dialogue started; every statement releases
    // its temporaries down to it.
    int32_t base_mark = 0;
    bool precision_set = false;
    // Called at the start of every statement, again once its pre-check has
    // passed (statement_checked: the statement's own work begins), and in a
    // print statement once its text is built, with the statement's source
    // line. Tests follow the control flow with it and raise errors inside a
    // statement; null in the program.
    void (*statement_hook)(int32_t source_line, int32_t phase) = nullptr;
};
extern dialogue_state_record dialogue_state;

// The program thread's body. Never returns: it ends in end_program, or in
// request_shutdown when the runtime closes.
[[noreturn]] void run_dialogue();
