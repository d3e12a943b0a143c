#include "dialogue/dialogue.h"

#include "base/statement_frame.h"
#include "base/thread_wakes.h"
#include "dialogue/handover.h"
#include "input/line_input.h"
#include "runtime/program_end.h"
#include "runtime/service_threads.h"
#include "runtime/variable_area.h"
#include "screen/text_output.h"
#include "strings/number_text.h"
#include "strings/string_store.h"
#include "strings/text_number.h"

#include <csignal>

#if __has_include(<fpu_control.h>) && (defined(__i386__) || defined(__x86_64__))
#include <fpu_control.h>
#define VORENDIL_HAS_X87_CONTROL 1
#endif

dialogue_state_record dialogue_state;

namespace {

void on_floating_point_exception(int, siginfo_t* info, void*) {
    // si_code <= 0: sent by kill or sigqueue from outside, not raised by a
    // faulting instruction of the thread that receives it.
    floating_point_fault_in_signal_handler(info && info->si_code <= 0);
}

void set_extended_precision() {
#ifdef VORENDIL_HAS_X87_CONTROL
    fpu_control_t word;
    _FPU_GETCW(word);
    word = static_cast<fpu_control_t>((word & ~_FPU_EXTENDED) | _FPU_EXTENDED);
    _FPU_SETCW(word);
#endif
}

void create_variables() {
    dialogue_state_record& d = dialogue_state;
    auto cell = [] {
        float* f = static_cast<float*>(variable_area_take(sizeof(float)));
        *f = 0.0f;
        return f;
    };
    if (!d.first_number) d.first_number = cell();
    if (!d.second_number) d.second_number = cell();
    if (!d.sum) d.sum = cell();
    if (!d.answer) d.answer = string_new(0, 0);
}

// The start of every statement's frame: the hook, the line label and the
// first check point.
void pre_check(int32_t source_line, double label) {
    if (dialogue_state.statement_hook) dialogue_state.statement_hook(source_line, statement_begins);
    statement_frame.current_line_label = label;
    statement_check_point(source_line);
    if (dialogue_state.statement_hook)
        dialogue_state.statement_hook(source_line, statement_checked);
}

void release() {
    string_release_temporaries(dialogue_state.base_mark, 0);
}

// Output of a string expression: the text is built into a working string
// and printed only while no error is pending.
void print_statement(int32_t source_line, double label, string_descriptor* (*value)()) {
    pre_check(source_line, label);
    string_descriptor* w = string_new(0, 0);
    string_assign(w, value());
    if (dialogue_state.statement_hook)
        dialogue_state.statement_hook(source_line, statement_text_built);
    if (!error_pending()) {
        make_fit(w);
        print_text(w, 0);
        string_free(w);
        print_text(string_permanent_empty, 1);
    } else {
        string_free(w);
    }
    release();
    // The statement's text is on the page: show it now, not at the next
    // regular frame.
    ask_for_frame();
    statement_check_point(source_line);
}

// The literals, with their lengths.
#define LITERAL(text) [] { return string_from_text(text, sizeof(text) - 1); }

string_descriptor* sum_text() {
    return string_concat(single_to_text(*dialogue_state.sum), string_from_nul_text(" "));
}

// Input: the dialogue prints the prompt; line input reads one variable.
void input_statement(int32_t source_line, double label, uint32_t kind, void* variable) {
    pre_check(source_line, label);
    print_text(string_from_nul_text("? "), 0);
    input_variable_table[1] = {kind, variable};
    line_input(1, 1);
    if (statement_frame.stop_flag.load(std::memory_order_acquire)) request_shutdown();
    release();
    statement_check_point(source_line);
}

// A conditional jump: the letter's temporary is freed before the branch; a
// pending error takes the branch after the check has reported it.
bool answer_is(int32_t source_line, double label, const char* letter) {
    pre_check(source_line, label);
    int32_t c = string_release_temporaries(
        dialogue_state.base_mark, string_equal(dialogue_state.answer, string_from_text(letter, 1)));
    if (c == 0 && !error_pending()) return false;
    statement_check_point(source_line);
    return true;
}

namespace line = dialogue_line;
constexpr int32_t print_statement_lines[] = {
    line::title,     line::first_prompt, line::second_prompt, line::sum_heading,
    line::sum_value, line::question,     line::wrong_letter,  line::farewell};

} // namespace

bool is_print_statement(int32_t source_line) {
    for (int32_t l : print_statement_lines)
        if (l == source_line) return true;
    return false;
}

void run_dialogue() {
    dialogue_state_record& d = dialogue_state;
    if (!d.precision_set) {
        set_extended_precision();
        d.precision_set = true;
    }
    struct sigaction action {};
    action.sa_sigaction = on_floating_point_exception;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
    d.base_mark = temporary_count();
    create_variables();
    run_handover_check();

    // Labels of the statements that are jumped to; each case runs on into
    // the next, as the program text does.
    enum { start, calculation, question, farewell } at = start;
    for (;;) {
        switch (at) {
        case start:
            print_statement(line::title, 1, LITERAL("Vorendil szamologepe"));
            [[fallthrough]];
        case calculation:
            print_statement(line::first_prompt, 10, LITERAL("irj be egy szamot!"));
            input_statement(line::first_input, 15, variable_kind::single_precision, d.first_number);
            print_statement(line::second_prompt, 20, LITERAL("irj be egy masik szamot!"));
            input_statement(line::second_input, 25, variable_kind::single_precision,
                            d.second_number);
            pre_check(line::addition, 30);
            // Overflow gives an infinity and raises nothing.
            *d.sum = *d.first_number + *d.second_number;
            statement_check_point(line::addition);
            print_statement(line::sum_heading, 35, LITERAL("a 2 szam osszege:"));
            print_statement(line::sum_value, 40, sum_text);
            [[fallthrough]];
        case question:
            print_statement(line::question, 50, LITERAL("akarsz meg osszeadni? (i/n)"));
            input_statement(line::answer_input, 55, variable_kind::string_variable, d.answer);
            if (answer_is(line::answer_yes, 60, "i")) {
                at = calculation;
                continue;
            }
            if (answer_is(line::answer_no, 61, "n")) {
                at = farewell;
                continue;
            }
            print_statement(line::wrong_letter, 62, LITERAL("nem jo betut irtal be!"));
            pre_check(line::ask_again, 63);
            at = question;
            continue;
        case farewell:
            print_statement(line::farewell, 64, LITERAL("koszonom hogy hasznaltad a szoftvert!"));
            pre_check(line::end, 65);
            end_program();
        }
    }
}
