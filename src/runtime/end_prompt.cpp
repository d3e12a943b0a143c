#include "base/statement_frame.h"
#include "base/thread_wakes.h"
#include "input/keyboard.h"
#include "platform/platform.h"
#include "runtime/program_end.h"
#include "screen/image_ops.h"
#include "screen/screen.h"
#include "screen/text_output.h"
#include "screen/text_statements.h"
#include "strings/string_store.h"

void end_program() {
    set_write_page(get_display_page());
    int32_t rows = page_rows(write_page_record());
    // The bottom row alone becomes the print region; printing an empty line
    // there scrolls it, which clears that row and leaves the rest as it was.
    set_print_region(rows, rows, 1);
    print_text(string_permanent_empty, 1);
    print_text(string_from_nul_text("Press any key to continue"), 0);
    int32_t mark = temporary_count();

    // Keys typed before the prompt appeared must not end the wait.
    for (;;) {
        string_descriptor* key = read_typed_key();
        int32_t waiting = string_not_equal(key, string_from_nul_text(""));
        if (string_release_temporaries(mark, waiting) == 0) break;
        platform_sleep(0);
    }

    ask_for_frame(); // the prompt, now
    for (;;) {
        // A typed key and the shutdown (the window closed) wake the wait;
        // without a wake the ring is looked at every end_prompt_poll_ms.
        const uint32_t seen = wake_count(program_wake);
        if (statement_frame.stop_flag.load(std::memory_order_acquire)) request_shutdown();
        string_descriptor* key = read_typed_key();
        int32_t none = string_equal(key, string_from_nul_text(""));
        if (string_release_temporaries(mark, none) == 0) break;
        wait_for_wake(program_wake, seen, end_prompt_poll_ms);
    }
    statement_frame.end_requested.store(1, std::memory_order_release);
    request_shutdown();
}
