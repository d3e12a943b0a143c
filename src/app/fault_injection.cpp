#include "app/fault_injection.h"

#include "base/statement_frame.h"
#include "dialogue/dialogue.h"
#include "frames/frames.h"
#include "screen/image_ops.h"
#include "screen/screen.h"
#include "strings/string_store.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class fault_kind { none, error, critical, screen_copy, string_growth, crash, frame_alert };

struct fault_record {
    fault_kind kind = fault_kind::none;
    int32_t code = 0;
    int32_t line = 0;
    bool done = false;
    // Allocation faults: line input's copies counted from the arming line on;
    // the copy whose allocations fail (1 snapshot, 2 working copy).
    std::atomic<bool> armed{false};
    std::atomic<int32_t> copies_seen{0};
    int32_t failing_copy = 0;
};
fault_record fault;

// Copy being made on this thread; 0 outside copy_image.
thread_local int32_t current_copy = 0;

void fault_hook(int32_t source_line, int32_t phase) {
    fault_record& f = fault;
    if (f.done || source_line != f.line) return;
    switch (f.kind) {
    case fault_kind::error:
        // Inside the statement, as a real runtime error: a print statement's
        // once its text is built, any other's once its pre-check has passed.
        // The check at the statement's end reports it, so continuing goes on
        // with the following statement.
        if (phase != (is_print_statement(source_line) ? statement_text_built : statement_checked))
            return;
        f.done = true;
        raise_error(f.code);
        return;
    case fault_kind::critical:
        if (phase != statement_begins) return;
        f.done = true;
        raise_error(f.code);
        return;
    case fault_kind::screen_copy:
        if (phase != statement_begins) return;
        f.done = true;
        f.armed.store(true);
        return;
    case fault_kind::string_growth:
        if (phase != statement_begins) return;
        f.done = true;
        // The heap "refuses" any growth: the limit is the present size.
        string_store.main_size_limit = string_store.main_size;
        string_new(string_store.main_size, 1);
        return;
    case fault_kind::crash: {
        if (phase != statement_begins) return;
        f.done = true;
        // A write through a null pointer: the fault a real defect would
        // give, reported by the sanitizers in their builds.
        int* volatile nowhere = nullptr;
        *nowhere = 1;
        return;
    }
    case fault_kind::frame_alert:
        if (phase != statement_begins) return;
        f.done = true;
        // The next pass of frame production shows an alert from inside the
        // pass, on the runtime main-loop thread, as its own failures do.
        frame_pool_step_hook.store([](frame_pool_step step) {
            if (step != frame_pool_step::production_before_take) return;
            frame_pool_step_hook.store(nullptr);
            show_alert("Software frame buffer: Failed to find available frame");
        });
        return;
    case fault_kind::none: return;
    }
}

[[noreturn]] void usage(const char* text) {
    std::fprintf(stderr,
                 "vorendil_faults: bad fault '%s'; use error:N:L, critical:C[:L], "
                 "alloc:516|517|512[:L], crash[:L], alert:L\n",
                 text);
    std::exit(2);
}

// Parses "a:b[:c]" into numbers; returns how many were read.
int numbers(const char* text, long out[3]) {
    int n = 0;
    while (n < 3) {
        char* end = nullptr;
        out[n] = std::strtol(text, &end, 10);
        if (end == text) return -1;
        ++n;
        if (*end == 0) return n;
        if (*end != ':') return -1;
        text = end + 1;
    }
    return -1;
}

void parse(const char* text) {
    fault_record& f = fault;
    long v[3] = {0, 0, 0};
    if (std::strncmp(text, "error:", 6) == 0) {
        if (numbers(text + 6, v) != 2) usage(text);
        f.kind = fault_kind::error;
        f.code = static_cast<int32_t>(v[0]);
        f.line = static_cast<int32_t>(v[1]);
    } else if (std::strncmp(text, "critical:", 9) == 0) {
        int n = numbers(text + 9, v);
        if (n < 1 || n > 2) usage(text);
        f.kind = fault_kind::critical;
        f.code = static_cast<int32_t>(v[0]);
        f.line = n == 2 ? static_cast<int32_t>(v[1]) : dialogue_line::title;
    } else if (std::strncmp(text, "alloc:", 6) == 0) {
        int n = numbers(text + 6, v);
        if (n < 1 || n > 2) usage(text);
        if (v[0] == error_codes::input_snapshot_out_of_memory ||
            v[0] == error_codes::input_working_copy_out_of_memory) {
            f.kind = fault_kind::screen_copy;
            f.failing_copy = v[0] == error_codes::input_snapshot_out_of_memory ? 1 : 2;
            f.line = n == 2 ? static_cast<int32_t>(v[1]) : dialogue_line::first_input;
        } else if (v[0] == error_codes::string_main_buffer_out_of_memory) {
            f.kind = fault_kind::string_growth;
            f.line = n == 2 ? static_cast<int32_t>(v[1]) : dialogue_line::title;
        } else {
            usage(text);
        }
    } else if (std::strncmp(text, "crash", 5) == 0 && (text[5] == 0 || text[5] == ':')) {
        int n = text[5] ? numbers(text + 6, v) : 0;
        if (n < 0 || n > 1) usage(text);
        f.kind = fault_kind::crash;
        f.line = n == 1 ? static_cast<int32_t>(v[0]) : 1;
    } else if (std::strncmp(text, "alert:", 6) == 0) {
        if (numbers(text + 6, v) != 1) usage(text);
        f.kind = fault_kind::frame_alert;
        f.line = static_cast<int32_t>(v[0]);
    } else {
        usage(text);
    }
}

} // namespace

// The linker redirects the screen layer's calls here in this program only
// (-Wl,--wrap): line input's copy_image and the allocations made inside it.
// The declarations take their types from the screen's own, so a changed
// signature fails to compile here, and a renamed function fails to link.
extern "C" {
decltype(screen_malloc) __real_screen_malloc, __wrap_screen_malloc;
decltype(copy_image) __real_copy_image, __wrap_copy_image;

void* __wrap_screen_malloc(size_t bytes) {
    if (current_copy != 0 && current_copy == fault.failing_copy) return nullptr;
    return __real_screen_malloc(bytes);
}

int32_t __wrap_copy_image(int32_t source, int32_t mode, int32_t mode_given) {
    if (!fault.armed.load()) return __real_copy_image(source, mode, mode_given);
    current_copy = fault.copies_seen.fetch_add(1) + 1;
    int32_t result = __real_copy_image(source, mode, mode_given);
    current_copy = 0;
    return result;
}
}

void install_fault_from_arguments(int* argc, char** argv) {
    constexpr const char prefix[] = "--vorendil-fault=";
    constexpr size_t prefix_length = sizeof prefix - 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], prefix, prefix_length) != 0) continue;
        parse(argv[i] + prefix_length);
        for (int j = i; j < *argc; ++j) argv[j] = argv[j + 1];
        --*argc;
        dialogue_state.statement_hook = fault_hook;
        return;
    }
}
