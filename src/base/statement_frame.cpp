#include "base/statement_frame.h"
#include "base/conventional_memory.h"
#include "base/thread_wakes.h"

#include "platform/front_end.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

statement_frame_record statement_frame;

namespace {

struct critical_entry {
    int32_t code;
    const char* text;
    const char* title;
};

// Critical errors: shown in an OK box, then the process ends with code 0.
constexpr critical_entry critical_table[] = {
    {11, "Division by zero", "Critical Error"},
    {256, "Out of stack space", "Critical Error"},
    {257, "Out of memory", "Critical Error #1"},
    {259, "Cannot find dynamic library file", "Critical Error"},
    {260, "Sub/Function does not exist in dynamic library", "Critical Error"},
    {261, "Sub/Function does not exist in dynamic library", "Critical Error"},
    {262, "Function unavailable in VORQA", "Critical Error"},
    {263, "Paths/Filename illegal in VORQA", "Critical Error"},
    {270, "_GL command called outside of SUB _GL's scope", "Critical Error"},
    {271, "END/SYSTEM called within SUB _GL's scope", "Critical Error"},
};

bool is_store_out_of_memory(int32_t code) {
    return code >= error_codes::store_out_of_memory_first &&
           code <= error_codes::store_out_of_memory_last;
}

} // namespace

void reset_statement_frame() {
    auto& f = statement_frame;
    f.error_code.store(0);
    f.event_flag.store(0);
    f.current_line_label = 0;
    f.error_line = 0;
    f.stop_flag.store(0);
    f.pause_flag.store(0);
    f.end_requested.store(0);
    f.exit_request.store(0);
    f.threads_stopped.store(0);
    f.program_in_error_box.store(0);
}

int32_t raise_error(int32_t code) {
    if (is_store_out_of_memory(code)) {
        char title[32];
        std::snprintf(title, sizeof title, "Critical Error #%d", code - 500);
        current_front_end().message_box(title, "Out of memory", box_buttons::ok);
        platform_exit(0);
    }
    for (const auto& e : critical_table) {
        if (e.code == code) {
            current_front_end().message_box(e.title, e.text, box_buttons::ok);
            platform_exit(0);
        }
    }
    int32_t pending = statement_frame.error_code.load(std::memory_order_acquire);
    if (pending != 0) return pending;
    if (code <= 0) code = error_codes::illegal_function_call;
    // First error wins even when two threads race to raise one.
    int32_t expected = 0;
    if (!statement_frame.error_code.compare_exchange_strong(expected, code,
                                                            std::memory_order_acq_rel))
        return expected;
    statement_frame.event_flag.store(1, std::memory_order_release);
    // A wait for a key ends on a pending error.
    wake(program_wake);
    return code;
}

void show_alert(const char* text) {
    current_front_end().message_box("Alert", text, box_buttons::ok);
}

void show_alert_number(int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    show_alert(text);
}

int64_t clock_ms() {
    return platform().monotonic_ms();
}

alignas(64) uint8_t conventional_memory[conventional_memory_size];

void clear_conventional_memory() {
    // Only the pages that hold anything are written: the block is zero
    // when the process starts, and a page never written stays out of the
    // process's resident memory (reading it costs no page of its own).
    constexpr size_t page = 4096;
    static const uint8_t zeros[page] = {};
    for (size_t at = 0; at < conventional_memory_size; at += page) {
        const size_t n = std::min(page, conventional_memory_size - at);
        if (std::memcmp(conventional_memory + at, zeros, n) != 0)
            std::memset(conventional_memory + at, 0, n);
    }
}
