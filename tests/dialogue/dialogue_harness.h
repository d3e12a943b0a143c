// Runs the dialogue for real (string store, screen, keyboard, line input and
// the service threads, without a window) inside a death test, types answers
// as the window's key callbacks would, and reports from the exit hook what
// the test checks: the source lines run, temporaries left, screen rows.
#pragma once

#include "dialogue/dialogue.h"
#include "input/keyboard.h"
#include "runtime/runtime_fixture.h"
#include "runtime/runtime_threads.h"
#include "screen/screen.h"
#include "strings/string_store.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace dialogue_harness {

constexpr int max_lines = 4096;
inline int32_t lines_run[max_lines];
inline std::atomic<int32_t> lines_count{0};
inline std::atomic<int32_t> inputs_reached{0};
inline std::atomic<int32_t> temporaries_left_behind{0};
// A statement (source line) whose text build raises an error; 0: none.
inline std::atomic<int32_t> failing_line{0};
inline std::atomic<int32_t> failing_code{5};
// Source lines whose hook saw statement_text_built.
inline std::atomic<bool> text_built[max_lines];

inline void record_statement(int32_t source_line, int32_t phase) {
    if (phase == statement_text_built) {
        if (source_line >= 0 && source_line < max_lines) text_built[source_line].store(true);
        if (source_line == failing_line.load()) raise_error(failing_code.load());
        return;
    }
    if (phase != statement_begins) return;
    int32_t n = lines_count.load(std::memory_order_relaxed);
    // The first statement also frees what the hand-over check made.
    if (n > 0 && temporary_count() != dialogue_state.base_mark)
        temporaries_left_behind.fetch_add(1);
    if (n < max_lines) lines_run[n] = source_line;
    lines_count.store(n + 1, std::memory_order_release);
    if (source_line == 3 || source_line == 5 || source_line == 10) inputs_reached.fetch_add(1);
}

inline std::string row_text(int row) {
    const image_record* page = display_page_record();
    std::string text;
    for (int col = 1; col <= page->width; ++col)
        text += static_cast<char>(read_cell_at(page, row, col) & 0xFF);
    while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
    return text;
}

inline void report(int code) {
    report_shutdown_state(code);
    std::string lines, mismatched;
    int32_t n = lines_count.load(std::memory_order_acquire);
    // Every statement that ran built a text exactly when the dialogue calls
    // it a print statement (fault injection relies on that).
    for (int32_t i = 0; i < n && i < max_lines; ++i) {
        const int32_t line = lines_run[i];
        if (line >= 0 && line < max_lines && text_built[line].load() != is_print_statement(line) &&
            mismatched.find("," + std::to_string(line) + ",") == std::string::npos)
            mismatched += "," + std::to_string(line) + ",";
    }
    for (int32_t i = 0; i < n && i < max_lines; ++i)
        lines += (i ? "," : "") + std::to_string(lines_run[i]);
    std::fprintf(stderr, "lines=%s\n", lines.c_str());
    std::fprintf(stderr, "temporaries_left_behind=%d\n", temporaries_left_behind.load());
    for (int row = 1; row <= 25; ++row)
        std::fprintf(stderr, "row%d=[%s]\n", row, row_text(row).c_str());
    std::fprintf(stderr, "print_statements_mismatched=%s\n",
                 mismatched.empty() ? "none" : mismatched.c_str());
}

// Types text as character key presses; '\r' is Enter.
inline void type(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        character_key_event(c, 1, false);
        character_key_event(c, 0, false);
    }
}

inline void start(fake_platform& fake, void (*hook)(int32_t, int32_t) = record_statement,
                  void (*exit_report)(int) = report) {
    fake.exit_hook.store(exit_report);
    runtime_static_init();
    startup_prepare(0, nullptr);
    dialogue_state.statement_hook = hook;
    platform_start_thread(timer_thread);
    screen_state.display_thread_running.store(1);
    platform_start_thread([] { runtime_main_loop(); });
    platform_start_thread(run_dialogue);
}

// Waits until the dialogue reached its input statement number `count`
// (1-based), then types the answer and Enter.
inline void answer(int count, const std::string& text) {
    while (inputs_reached.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    type(text + "\r");
}

inline bool line_reached(int32_t source_line) {
    int32_t n = lines_count.load(std::memory_order_acquire);
    return n > 0 && lines_run[std::min(n, max_lines) - 1] == source_line;
}

// Presses a key now and then until the end prompt takes one.
[[noreturn]] inline void press_keys_until_the_end() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (line_reached(16)) type("x");
    }
}

} // namespace dialogue_harness
