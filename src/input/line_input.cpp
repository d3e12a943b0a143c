#include "input/line_input.h"

#include "base/statement_frame.h"
#include "base/thread_wakes.h"
#include "input/keyboard.h"
#include "platform/platform.h"
#include "screen/image_ops.h"
#include "screen/screen.h"
#include "screen/text_output.h"
#include "strings/string_store.h"
#include "strings/text_number.h"

input_variable input_variable_table[input_variable_capacity + 1] = {};

namespace {

bool stopping() {
    return statement_frame.stop_flag.load(std::memory_order_acquire) != 0;
}

bool is_string_kind(uint32_t kind) {
    return (kind & variable_kind::string_variable) != 0;
}

string_descriptor* empty_temporary() {
    return string_from_text("", 0);
}

// The state of one call; everything here is released before line_input returns.
struct line_editor {
    int32_t count = 0;
    bool whole_line = false;
    string_descriptor* line = nullptr;     // the text typed now
    string_descriptor* accepted = nullptr; // the last acceptable text
    string_descriptor* key = nullptr;      // the last key taken
    string_descriptor* scratch = nullptr;  // one byte, for printing
    string_descriptor* fields[input_variable_capacity + 1] = {};
    int32_t pending_spaces = 0;
    int32_t snapshot = 0, working = 0; // image handles
    int32_t entry_col = 1, entry_row = 1;
    uint8_t entry_held = 0;
    uint8_t saved_shown = 0;
    int32_t saved_read_slot = 0;
    int32_t page_slot = 0; // the write page at entry
    int32_t mark = 0;
};

void set_field(string_descriptor* field, const uint8_t* text, int32_t length) {
    string_assign(field, string_from_text(reinterpret_cast<const char*>(text), length));
}

// Splits the line into fields and converts the one reached last into its
// variable. False: the line is refused.
bool check_line(line_editor& e) {
    enum { quote_none, quote_open, quote_closed } quote = quote_none;
    int32_t field = 1;
    bool at_field_start = true;
    uint8_t text[line_input_limit + 1];
    int32_t length = 0;
    const uint8_t* bytes = e.line->text;
    for (int32_t i = 0; i < e.line->length; ++i) {
        uint8_t b = bytes[i];
        if (b == ',' && quote != quote_open && !e.whole_line) {
            set_field(e.fields[field], text, length);
            quote = quote_none;
            if (++field > e.count) return false;
            length = 0;
            at_field_start = true;
        } else if (b == '"' && at_field_start && !e.whole_line) {
            quote = quote_open;
            at_field_start = false;
        } else if (b == '"' && quote == quote_open) {
            quote = quote_closed;
        } else if (quote == quote_closed) {
            return false; // only a comma may follow a closing quote
        } else {
            if (length < line_input_limit) text[length++] = b;
            at_field_start = false;
        }
    }
    string_descriptor* f = e.fields[field];
    set_field(f, text, length);
    const input_variable& v = input_variable_table[field];
    if (is_string_kind(v.kind)) {
        auto* target = static_cast<string_descriptor*>(v.address);
        if (target->fixed_length && f->length > target->length) return false;
        string_assign(target, f);
        return true;
    }
    return convert_field(f, v.kind, v.address) != 0;
}

void clear_variables(const line_editor& e) {
    for (int32_t i = 1; i <= e.count; ++i) {
        const input_variable& v = input_variable_table[i];
        if (is_string_kind(v.kind)) {
            auto* s = static_cast<string_descriptor*>(v.address);
            if (s->fixed_length)
                for (int32_t j = 0; j < s->length; ++j) s->text[j] = ' ';
            else
                string_assign(s, empty_temporary());
        } else {
            // An empty field is 0 for every numeric kind, and leaves alone
            // the kinds whose storage line input must not touch.
            static const uint8_t no_text = 0;
            convert_field(&no_text, 0, v.kind, v.address);
        }
    }
}

// Composes the line again on the working copy, from the screen as it was at
// entry, and puts the result on the real page in one copy.
void redraw(line_editor& e) {
    const int32_t remembered = get_write_page();
    copy_page(e.snapshot, e.working);
    set_write_page(e.working);
    image_record* w = write_page_record();
    w->cursor_col.store(static_cast<int16_t>(e.entry_col));
    w->cursor_row.store(static_cast<int16_t>(e.entry_row));
    w->cursor_held.store(e.entry_held);
    for (int32_t i = 0; i < e.line->length; ++i) {
        e.scratch->text[0] = e.line->text[i];
        print_text(e.scratch, 0);
    }
    set_write_page(remembered);
    copy_page(e.working, remembered);
    image_record* real = write_page_record();
    real->cursor_col.store(w->cursor_col.load());
    real->cursor_row.store(w->cursor_row.load());
    // The owed line feed goes with the cursor: a line that now ends in the
    // last column must not have its next character printed over that column.
    real->cursor_held.store(w->cursor_held.load());
}

// Removes the last byte of the line and redraws it. False when the line was
// already empty (nothing to take back).
bool take_back(line_editor& e) {
    if (e.line->length == 0) return false;
    string_assign(e.line, string_left(e.line, e.line->length - 1));
    redraw(e);
    return true;
}

enum class wait_result { key, stopped, error };

// Waits for a one-byte key; Tab's pending spaces arrive one per pass.
wait_result wait_for_key(line_editor& e) {
    bool frame_asked = false;
    for (;;) {
        if (e.pending_spaces > 0) {
            --e.pending_spaces;
            string_assign(e.key, string_from_text(" ", 1));
        } else {
            // Read before the ring is looked at: a key stored after this
            // read wakes the wait below.
            const uint32_t seen = wake_count(program_wake);
            string_assign(e.key, read_typed_key());
            string_release_temporaries(e.mark, 0);
            if (e.key->length == 0 && !stopping() && !error_pending()) {
                // Every key typed so far is on the page: show it now
                // rather than at the next regular frame.
                if (!frame_asked) ask_for_frame();
                frame_asked = true;
                wait_for_wake(program_wake, seen, line_input_poll_ms);
                continue;
            }
        }
        if (stopping()) return wait_result::stopped;
        // No key can end a wait while an error is pending: read_typed_key
        // returns nothing until the error is reported.
        if (error_pending()) return wait_result::error;
        if (e.key->length == 1) return wait_result::key;
    }
}

void free_strings(line_editor& e) {
    for (int32_t i = 1; i <= e.count; ++i) string_free(e.fields[i]);
    string_free(e.scratch);
    string_free(e.line);
    string_free(e.accepted);
    string_free(e.key);
}

void finish(line_editor& e, uint8_t newline) {
    for (int32_t i = 1; i <= e.count; ++i) string_free(e.fields[i]);
    if (newline == 1) {
        string_assign(e.scratch, empty_temporary());
        print_text(e.scratch, 1);
    }
    string_free(e.scratch);
    string_free(e.line);
    string_free(e.accepted);
    string_free(e.key);
    write_page_record()->cursor_shown.store(e.saved_shown);
    free_image(e.snapshot, 1);
    free_image(e.working, 1);
    select_read_page(e.saved_read_slot);
    ask_for_frame(); // of the finished line
}

// An error became pending during the wait. The image operations do nothing
// while it is, so the copies are released directly; the rest is undone as at
// the finish, without the line end.
void abandon(line_editor& e) {
    if (screen_state.write_page.slot.load() != e.page_slot) select_write_page(e.page_slot);
    free_strings(e);
    write_page_record()->cursor_shown.store(e.saved_shown);
    destroy_image(slot_of_handle(e.snapshot));
    destroy_image(slot_of_handle(e.working));
    select_read_page(e.saved_read_slot);
}

} // namespace

void line_input(int32_t variable_count, uint8_t newline) {
    if (error_pending()) return;
    line_editor e;
    e.count = variable_count < 1                         ? 1
              : variable_count > input_variable_capacity ? input_variable_capacity
                                                         : variable_count;
    auto& s = screen_state;
    e.saved_read_slot = s.read_page.slot.load(std::memory_order_relaxed);
    e.page_slot = s.write_page.slot.load(std::memory_order_relaxed);
    select_read_page(e.page_slot);

    e.snapshot = copy_image(get_write_page(), 0, 0);
    if (e.snapshot == -1) raise_error(error_codes::input_snapshot_out_of_memory);
    e.working = copy_image(get_write_page(), 0, 0);
    if (e.working == -1) raise_error(error_codes::input_working_copy_out_of_memory);

    image_record* page = write_page_record();
    e.entry_col = page->cursor_col.load();
    e.entry_row = page->cursor_row.load();
    e.entry_held = page->cursor_held.load();
    e.mark = temporary_count();
    const uint32_t first_kind = input_variable_table[1].kind;
    e.whole_line = (first_kind & variable_kind::string_variable) && (first_kind & input_whole_line);
    e.saved_shown = page->cursor_shown.load();
    page->cursor_shown.store(1);

    e.line = string_new(0, 0);
    e.accepted = string_new(0, 0);
    e.key = string_new(0, 0);
    e.scratch = string_new(1, 0);
    for (int32_t i = 1; i <= e.count; ++i) e.fields[i] = string_new(0, 0);
    clear_variables(e);

    // check -> (accepted: wait) | (refused: take back -> check)
    bool check = true;
    for (;;) {
        if (check) {
            check = false;
            if (!check_line(e)) {
                if (take_back(e)) check = true;
                continue;
            }
            string_assign(e.accepted, e.line);
        }
        switch (wait_for_key(e)) {
        case wait_result::stopped: return;
        case wait_result::error: abandon(e); return;
        case wait_result::key: break;
        }
        const uint8_t k = e.key->text[0];
        switch (k) {
        case control_codes::carriage_return: finish(e, newline); return;
        case control_codes::backspace: check = take_back(e); break;
        case control_codes::bell:
            // Rung directly rather than printed: printing it would pay the
            // line feed a line ending in the last column still owes, and
            // Enter would then leave an empty row (or the region scroll with
            // nothing typed). Printed with control codes off it would put a
            // glyph on the page that is not part of the line.
            ring_bell();
            check = true;
            break;
        case control_codes::tab:
            e.pending_spaces = 8 - e.accepted->length % 8;
            check = true;
            break;
        case control_codes::line_feed:
        case control_codes::home:
        case control_codes::clear:
        case control_codes::cursor_right:
        case control_codes::cursor_left:
        case control_codes::cursor_up:
        case control_codes::cursor_down: check = true; break;
        default:
            if (e.accepted->length >= line_input_limit) {
                check = true;
                break;
            }
            string_assign(e.accepted, string_concat(e.accepted, e.key));
            print_text(e.key, 0);
            string_assign(e.line, e.accepted);
            check = true;
            break;
        }
    }
}
