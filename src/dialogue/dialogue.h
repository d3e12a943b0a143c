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

// The statements' source lines, which the error box names after "Line:".
namespace dialogue_line {
constexpr int32_t title = 1;
constexpr int32_t first_prompt = 2;
constexpr int32_t first_input = 3;
constexpr int32_t second_prompt = 4;
constexpr int32_t second_input = 5;
constexpr int32_t addition = 6;
constexpr int32_t sum_heading = 7;
constexpr int32_t sum_value = 8;
constexpr int32_t question = 9;
constexpr int32_t answer_input = 10;
constexpr int32_t answer_yes = 11;
constexpr int32_t answer_no = 12;
constexpr int32_t wrong_letter = 13;
constexpr int32_t ask_again = 14;
constexpr int32_t farewell = 15;
constexpr int32_t end = 16;
} // namespace dialogue_line

// True for the statements that print a text: their hook also sees
// statement_text_built.
bool is_print_statement(int32_t source_line);

// The program thread's body. Never returns: it ends in end_program, or in
// request_shutdown when the runtime closes.
[[noreturn]] void run_dialogue();
