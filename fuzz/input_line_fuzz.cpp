// The line editor fed random key streams through the real keyboard pipeline.
//
// The input is a small configuration (variables, where the prompt stands, the
// page's earlier contents, the newline flag) followed by keystrokes: plain
// characters, characters with Ctrl, special keys, modifier keys held and let
// go, Shift+Tab. After the stream the harness lets every modifier go and
// types Enter, so every run ends.
//
// A plain model of the editor (fields, quotes, take-back, Tab, the 255-byte
// limit) runs beside it over the pairs that the keyboard put into the
// type-ahead ring. Checked at every key poll, while line input waits:
// - every variable holds what the model says the accepted line gives;
// - when the line needs no scrolling, its bytes stand right after the prompt.
// Checked at the end:
// - line_input returned within a bounded number of key polls, at the first
//   Enter it read;
// - the variables as above, and the page cell for cell what printing just the
//   accepted line at the prompt gives, with the cursor where that leaves it;
// - the call left no temporary, string or image behind and restored the
//   cursor visibility and the read page.
#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "base/thread_wakes.h"
#include "fuzz_common.h"
#include "input/keyboard.h"
#include "input/line_input.h"
#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/startup_screen.h"
#include "screen/text_output.h"
#include "screen/text_statements.h"
#include "strings/string_store.h"
#include "strings/text_number.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- keystrokes --------------------------------------------------------------

enum class stroke_type {
    character,
    ctrl_character,
    special,
    modifier_down,
    modifier_up,
    shift_tab
};

struct keystroke {
    stroke_type type;
    int value;
};

// F1-F12, the arrows, Page Up/Down, Home, End and Insert.
constexpr int special_keys[] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100,
                                0x4200, 0x4300, 0x4400, 0x8500, 0x8600, 0x4B00, 0x4800,
                                0x4D00, 0x5000, 0x4900, 0x5100, 0x4700, 0x4F00, 0x5200};
constexpr int modifier_keys[] = {key_codes::left_shift, key_codes::right_shift,
                                 key_codes::left_ctrl,  key_codes::right_ctrl,
                                 key_codes::left_alt,   key_codes::right_alt};

// Bytes below 0xF8 are characters; 0xFC is Shift+Tab; the others introduce a
// keystroke of another kind whose parameter is the next byte.
std::vector<keystroke> decode_keys(const uint8_t* data, size_t size) {
    std::vector<keystroke> out;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        if (b < 0xF8) {
            out.push_back({stroke_type::character, b});
            continue;
        }
        if (b == 0xFC) {
            out.push_back({stroke_type::shift_tab, 0});
            continue;
        }
        uint8_t p = i + 1 < size ? data[++i] : 0;
        switch (b) {
        case 0xF8: out.push_back({stroke_type::ctrl_character, p}); break;
        case 0xF9:
            out.push_back({stroke_type::special, special_keys[p % std::size(special_keys)]});
            break;
        case 0xFA: out.push_back({stroke_type::modifier_down, modifier_keys[p % 6]}); break;
        case 0xFB: out.push_back({stroke_type::modifier_up, modifier_keys[p % 6]}); break;
        default: out.push_back({stroke_type::character, p}); break;
        }
    }
    return out;
}

// --- the platform: one keystroke per key poll ----------------------------------

constexpr uint16_t ring_first = 0x1E, ring_end = 0x3E;
uint16_t ring_head() {
    uint16_t v;
    std::memcpy(&v, &conventional_memory[0x41A], 2);
    return v;
}
uint16_t ring_tail() {
    uint16_t v;
    std::memcpy(&v, &conventional_memory[0x41C], 2);
    return v;
}

class keystroke_platform final : public platform_services {
  public:
    explicit keystroke_platform(fake_platform& f) : fake(f) {}

    void start(std::vector<keystroke> k) {
        keys = std::move(k);
        next = 0;
        polls = 0;
        held_modifiers.clear();
        pairs.clear();
        seen_tail = ring_tail();
    }

    void start_thread(void (*body)()) override { fake.start_thread(body); }
    // Line input waits for its next key on the program's wake word: each
    // wait types the next keystroke.
    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t, int) override {
        if (&word == &program_wake.count) next_keystroke();
    }
    void sleep_ms(int) override {}
    void next_keystroke() {
        // Bound: every keystroke, the modifiers let go, then Enter must end
        // the line within the ring's depth.
        ++polls;
        FUZZ_CHECK(polls <= 2 * static_cast<int>(keys.size()) + 40);
        if (at_poll) at_poll();
        if (next < keys.size()) {
            press(keys[next++]);
        } else if (ring_head() == ring_tail()) {
            if (!held_modifiers.empty()) {
                key_up(held_modifiers.back());
                held_modifiers.pop_back();
            } else {
                character_key_event(13, 1, false);
                character_key_event(13, 0, false);
            }
        }
        // Whatever the keyboard typed, in order: what line input will read.
        for (uint16_t tail = ring_tail(); seen_tail != tail;) {
            pairs.push_back(
                {conventional_memory[0x400 + seen_tail], conventional_memory[0x401 + seen_tail]});
            seen_tail =
                static_cast<uint16_t>(seen_tail + 2 == ring_end ? ring_first : seen_tail + 2);
        }
    }
    int64_t monotonic_ms() override { return fake.monotonic_ms(); }
    bool show_box(const char* t, const char* x, box_buttons b, box_answer* a) override {
        return fake.show_box(t, x, b, a);
    }
    std::string executable_path() override { return fake.executable_path(); }
    int change_directory(const char* p) override { return fake.change_directory(p); }
    [[noreturn]] void exit_process(int code) override { fake.exit_process(code); }

    struct pair {
        uint8_t character, scan;
    };
    // Every pair the keyboard typed, in order.
    std::vector<pair> pairs;
    // Runs at each key poll, before the next keystroke: line input is
    // waiting, with every pair typed so far but those still in the ring read.
    void (*at_poll)() = nullptr;

    size_t pairs_read() const {
        size_t waiting = static_cast<size_t>((ring_tail() + (ring_end - ring_first) - ring_head()) %
                                             (ring_end - ring_first)) /
                         2;
        return pairs.size() - waiting;
    }

  private:
    void press(const keystroke& k) {
        switch (k.type) {
        case stroke_type::character:
        case stroke_type::ctrl_character: {
            const bool ctrl = k.type == stroke_type::ctrl_character;
            character_key_event(static_cast<unsigned char>(k.value), 1, ctrl);
            character_key_event(static_cast<unsigned char>(k.value), 0, ctrl);
            break;
        }
        case stroke_type::special:
            key_down(k.value);
            key_up(k.value);
            break;
        case stroke_type::modifier_down:
            key_down(k.value);
            held_modifiers.push_back(k.value);
            break;
        case stroke_type::modifier_up:
            key_up(k.value);
            for (size_t i = held_modifiers.size(); i-- > 0;)
                if (held_modifiers[i] == k.value)
                    held_modifiers.erase(held_modifiers.begin() + static_cast<long>(i));
            break;
        case stroke_type::shift_tab:
            shift_tab_event(1);
            shift_tab_event(0);
            break;
        }
    }

    fake_platform& fake;
    std::vector<keystroke> keys;
    size_t next = 0;
    int polls = 0;
    std::vector<int> held_modifiers;
    uint16_t seen_tail = 0;
};

// --- variables -------------------------------------------------------------------

constexpr int numeric_kind_count = static_cast<int>(std::size(fuzz_numeric_kinds));

// One variable as the model sees it: the kind, and its storage (a number's
// bytes, or a string's text).
struct variable_setup {
    uint32_t kind = 0;
    int fixed_length = 0; // string kinds: 0 variable length, else the fixed length
};

struct model_variable {
    variable_setup setup;
    alignas(16) uint8_t number[16];
    std::string text;
};

bool is_string(uint32_t kind) {
    return (kind & variable_kind::string_variable) != 0;
}

// Bytes of a number variable's storage.
size_t storage_bytes(uint32_t kind) {
    uint32_t bits = kind & variable_kind::size_mask;
    if (kind & variable_kind::floating_point) return bits == 64 ? 8 : bits == 256 ? 10 : 4;
    return bits > 32 ? 8 : bits / 8;
}

// The editor's rules over the bytes read from the type-ahead ring.
class editor_model {
  public:
    editor_model(std::vector<model_variable>& v, bool whole) : vars(v), whole_line(whole) {}

    // Entry: the variables cleared, the empty line checked.
    void start() {
        for (auto& v : vars) {
            if (is_string(v.setup.kind))
                v.text = v.setup.fixed_length
                             ? std::string(static_cast<size_t>(v.setup.fixed_length), ' ')
                             : "";
            else if (!(v.setup.kind & variable_kind::storage_untouched))
                std::memset(v.number, 0, storage_bytes(v.setup.kind));
        }
        line.clear();
        accepted.clear();
        finished = false;
        check_line();
    }

    // One key read from the type-ahead ring; the spaces of a Tab follow it
    // without another read.
    void feed(uint8_t k) {
        FUZZ_CHECK(!finished);
        int pending_spaces = 0;
        for (;;) {
            switch (k) {
            case 13: finished = true; return;
            case 8: take_back(); break;
            case 9:
                pending_spaces = 8 - static_cast<int>(accepted.size() % 8);
                check_line();
                break;
            case 7:
            case 10:
            case 11:
            case 12:
            case 28:
            case 29:
            case 30:
            case 31: check_line(); break;
            default:
                if (accepted.size() >= line_input_limit) break;
                accepted += static_cast<char>(k);
                line = accepted;
                check_line();
                break;
            }
            if (pending_spaces == 0) return;
            --pending_spaces;
            k = ' ';
        }
    }

    const std::string& current_line() const { return line; }
    bool finished = false;

  private:
    void check_line() {
        if (split_and_convert())
            accepted = line;
        else
            take_back();
    }
    void take_back() {
        for (;;) {
            if (line.empty()) return;
            line.pop_back();
            if (split_and_convert()) {
                accepted = line;
                return;
            }
        }
    }
    bool split_and_convert() {
        size_t field = 0;
        std::string current;
        bool at_start = true;
        enum { none, open, closed } quote = none;
        for (char c : line) {
            if (!whole_line && c == ',' && quote != open) {
                quote = none;
                if (++field >= vars.size()) return false;
                current.clear();
                at_start = true;
            } else if (!whole_line && c == '"' && at_start) {
                quote = open;
                at_start = false;
            } else if (!whole_line && c == '"' && quote == open) {
                quote = closed;
            } else if (quote == closed) {
                return false;
            } else {
                current += c;
                at_start = false;
            }
        }
        model_variable& v = vars[field];
        if (is_string(v.setup.kind)) {
            if (v.setup.fixed_length == 0) {
                v.text = current;
                return true;
            }
            if (current.size() > static_cast<size_t>(v.setup.fixed_length)) return false;
            v.text = current +
                     std::string(static_cast<size_t>(v.setup.fixed_length) - current.size(), ' ');
            return true;
        }
        return convert_field(reinterpret_cast<const uint8_t*>(current.data()),
                             static_cast<int32_t>(current.size()), v.setup.kind, v.number) != 0;
    }

    std::vector<model_variable>& vars;
    bool whole_line;
    std::string line, accepted;
};

// --- the runtime around line input ----------------------------------------------

struct configuration {
    std::vector<variable_setup> vars;
    bool whole_line = false;
    uint8_t newline = 1;
    int row = 1, column = 1; // where the prompt is printed
    int region_top = 1, region_bottom = 24;
    uint8_t fill_seed = 0; // earlier contents of the page
};

constexpr size_t configuration_bytes = 7;

configuration decode_configuration(const uint8_t* d) {
    configuration c;
    int count = 1 + d[0] % 3;
    for (int i = 0; i < count; ++i) {
        uint8_t b = d[1 + i];
        variable_setup v;
        int choice = b % (numeric_kind_count + 3);
        if (choice < numeric_kind_count) {
            v.kind = fuzz_numeric_kinds[choice];
        } else {
            v.kind = variable_kind::string_variable;
            if (choice == numeric_kind_count + 1) v.fixed_length = 1 + (b >> 5);
        }
        c.vars.push_back(v);
    }
    c.whole_line = count == 1 && is_string(c.vars[0].kind) && (d[0] & 0x80) != 0;
    c.newline = (d[0] >> 2) & 1;
    c.region_top = 1;
    c.region_bottom = 24;
    if (d[4] & 1) {
        c.region_top = 1 + (d[4] >> 1) % 12;
        c.region_bottom = c.region_top + (d[4] >> 4) % (25 - c.region_top);
    }
    c.row = c.region_top + d[5] % (c.region_bottom - c.region_top + 1);
    c.column = 1 + d[6] % 80;
    c.fill_seed = d[4];
    return c;
}

void start_runtime(const configuration& c, fake_platform& fake) {
    reset_statement_frame();
    fake.set_key_state({});
    build_startup_screen();
    string_store_sizes sizes;
    sizes.main_size = 4096;
    sizes.main_list_capacity = 16;
    sizes.low_list_capacity = 16;
    sizes.temporary_capacity = 16;
    sizes.free_stack_capacity = 16;
    sizes.descriptors_per_chunk = 64;
    string_store_init(sizes);
    reset_keyboard_for_tests();
    init_keyboard();

    // Earlier output: every cell of the page distinct enough that a redraw
    // from the wrong place shows.
    image_record* page = write_page_record();
    size_t cells = static_cast<size_t>(page->width) * static_cast<size_t>(page->height);
    for (size_t i = 0; i < cells; ++i)
        write_cell(page, i,
                   cell_word(static_cast<uint8_t>('A' + (i * 7 + c.fill_seed) % 58),
                             static_cast<uint8_t>(1 + (i / 80 + c.fill_seed) % 15)));
    set_print_region(c.region_top, c.region_bottom, 1);
    locate_cursor(c.row, c.column, 0, 0, 0, locate_given::row | locate_given::column);
    print_bytes(reinterpret_cast<const uint8_t*>("? "), 2, 0);
}

std::vector<uint16_t> page_cells() {
    image_record* page = write_page_record();
    std::vector<uint16_t> out(static_cast<size_t>(page->width) * static_cast<size_t>(page->height));
    for (size_t i = 0; i < out.size(); ++i) out[i] = read_cell(page, i);
    return out;
}

// Strings the store holds (freed entries wait as markers until compaction).
int32_t live_strings() {
    int32_t n = 0;
    for (int32_t i = 0; i < string_store.main_count; ++i)
        n += string_store.main_list[i] != string_free_marker;
    for (int32_t i = 0; i < string_store.low_count; ++i)
        n += string_store.low_list[i] != string_free_marker;
    return n;
}

struct real_variable {
    alignas(16) uint8_t number[16];
    string_descriptor* string = nullptr;
    char fixed_text[8];
    string_descriptor fixed{};
};

// One run: the configuration, the real variables, the model beside them.
struct run_state {
    configuration config;
    std::vector<real_variable> reals;
    std::vector<model_variable> models;
    editor_model* model = nullptr;
    size_t pairs_fed = 0;
    int start_index = 0; // page cell where the echo begins
};
run_state run;
keystroke_platform* keys_platform = nullptr;

// Feeds the model the keys line input has read.
void feed_model(size_t read) {
    for (; run.pairs_fed < read && !run.model->finished; ++run.pairs_fed) {
        const auto& p = keys_platform->pairs[run.pairs_fed];
        if (p.character == 0 && p.scan != 0) continue; // extended keys are dropped
        run.model->feed(p.character);
    }
}

void check_variables() {
    const std::string& line = run.model->current_line();
    for (size_t i = 0; i < run.models.size(); ++i) {
        const model_variable& m = run.models[i];
        const real_variable& r = run.reals[i];
        if (!is_string(m.setup.kind)) {
            if (std::memcmp(m.number, r.number, sizeof r.number) != 0) {
                std::fprintf(stderr, "variable %zu, kind %#x, line \"%s\"\n model", i + 1,
                             m.setup.kind, line.c_str());
                for (uint8_t b : m.number) std::fprintf(stderr, " %02x", b);
                std::fprintf(stderr, "\n real ");
                for (uint8_t b : r.number) std::fprintf(stderr, " %02x", b);
                std::fprintf(stderr, "\n");
            }
            FUZZ_CHECK(std::memcmp(m.number, r.number, sizeof r.number) == 0);
        } else if (m.setup.fixed_length) {
            FUZZ_CHECK(std::string(r.fixed_text, static_cast<size_t>(m.setup.fixed_length)) ==
                       m.text);
            FUZZ_CHECK(r.fixed.length == m.setup.fixed_length);
        } else {
            FUZZ_CHECK(std::string(reinterpret_cast<const char*>(r.string->text),
                                   static_cast<size_t>(r.string->length)) == m.text);
        }
    }
}

// When the line needs no scrolling, its bytes stand right after the prompt.
void check_echo(int32_t newline) {
    const std::string& line = run.model->current_line();
    image_record* page = write_page_record();
    int end_row = (run.start_index + static_cast<int>(line.size())) / page->width + 1 + newline;
    if (end_row > run.config.region_bottom) return;
    std::string after_prompt;
    for (size_t i = 0; i < line.size(); ++i)
        after_prompt +=
            static_cast<char>(read_cell(page, static_cast<size_t>(run.start_index) + i) & 0xFF);
    if (after_prompt != line) {
        std::fprintf(stderr, "prompt ends at row %d column %d\n accepted line:",
                     run.start_index / page->width + 1, run.start_index % page->width + 1);
        for (char c : line) std::fprintf(stderr, " %02x", static_cast<uint8_t>(c));
        std::fprintf(stderr, "\n on the page:  ");
        for (char c : after_prompt) std::fprintf(stderr, " %02x", static_cast<uint8_t>(c));
        std::fprintf(stderr, "\n");
    }
    FUZZ_CHECK(after_prompt == line);
}

// While line input waits for a key.
void check_while_waiting() {
    feed_model(keys_platform->pairs_read());
    FUZZ_CHECK(!run.model->finished);
    check_variables();
    check_echo(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fake_platform& fake = []() -> fake_platform& {
        fake_platform& f = install_fake_platform();
        f.real_sleep = false;
        return f;
    }();
    static keystroke_platform keys(fake);
    keys_platform = &keys;
    keys.at_poll = check_while_waiting;

    if (size < configuration_bytes) return 0;
    run.config = decode_configuration(data);
    const configuration& config = run.config;
    std::vector<keystroke> strokes =
        decode_keys(data + configuration_bytes, size - configuration_bytes);
    if (strokes.size() > 600) return 0;

    install_fake_platform();
    start_runtime(config, fake);
    install_platform(&keys);

    run.reals = std::vector<real_variable>(config.vars.size());
    run.models = std::vector<model_variable>(config.vars.size());
    for (size_t i = 0; i < config.vars.size(); ++i) {
        real_variable& r = run.reals[i];
        model_variable& m = run.models[i];
        m.setup = config.vars[i];
        std::memset(r.number, 0x5A, sizeof r.number);
        std::memset(m.number, 0x5A, sizeof m.number);
        void* address = r.number;
        if (is_string(m.setup.kind)) {
            if (m.setup.fixed_length) {
                std::memset(r.fixed_text, 'z', sizeof r.fixed_text);
                r.fixed.text = reinterpret_cast<uint8_t*>(r.fixed_text);
                r.fixed.length = m.setup.fixed_length;
                r.fixed.fixed_length = 1;
                address = &r.fixed;
            } else {
                r.string = string_new(0, 0);
                address = r.string;
            }
        }
        uint32_t kind = m.setup.kind | (i == 0 && config.whole_line ? input_whole_line : 0);
        input_variable_table[i + 1] = {kind, address};
    }
    editor_model model(run.models, config.whole_line);
    model.start();
    run.model = &model;
    run.pairs_fed = 0;

    image_record* page = write_page_record();
    int32_t temporaries = temporary_count();
    int32_t strings = live_strings();
    int64_t images = screen_allocations_live();
    int32_t read_slot = screen_state.read_page.slot.load();
    int32_t shown = page->cursor_shown.load();
    // Where the echo begins: after a prompt that filled its row's last cell
    // the line feed is still owed (cursor_held), and the next row begins it.
    run.start_index = page->cursor_held.load() ? page->cursor_row.load() * page->width
                                               : (page->cursor_row.load() - 1) * page->width +
                                                     page->cursor_col.load() - 1;

    keys.start(strokes);
    line_input(static_cast<int32_t>(config.vars.size()), config.newline);

    FUZZ_CHECK(statement_frame.stop_flag.load() == 0);
    FUZZ_CHECK(statement_frame.error_code.load() == 0);
    FUZZ_CHECK(temporary_count() == temporaries);
    FUZZ_CHECK(live_strings() == strings);
    FUZZ_CHECK(screen_allocations_live() == images);
    FUZZ_CHECK(screen_state.read_page.slot.load() == read_slot);
    FUZZ_CHECK(page->cursor_shown.load() == shown);
    FUZZ_CHECK(write_page_record() == page);

    // Line input ended at the first Enter it read.
    feed_model(keys.pairs_read());
    FUZZ_CHECK(model.finished);
    check_variables();
    check_echo(config.newline);
    std::string line = model.current_line();
    std::vector<uint16_t> shown_cells = page_cells();
    int row = page->cursor_row.load(), col = page->cursor_col.load();

    // The same page and prompt with just the accepted line printed.
    install_fake_platform();
    start_runtime(config, fake);
    for (char c : line) print_bytes(reinterpret_cast<const uint8_t*>(&c), 1, 0);
    if (config.newline) print_bytes(reinterpret_cast<const uint8_t*>(""), 0, 1);
    FUZZ_CHECK(page_cells() == shown_cells);
    FUZZ_CHECK(write_page_record()->cursor_row.load() == row);
    FUZZ_CHECK(write_page_record()->cursor_col.load() == col);
    run.model = nullptr;
    return 0;
}
