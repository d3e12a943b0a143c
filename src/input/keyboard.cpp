#include "input/keyboard.h"

#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "base/thread_wakes.h"
#include "platform/front_end.h"
#include "platform/platform.h"
#include "screen/text_output.h"
#include "strings/string_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>

std::atomic<int32_t> key_activity{0};

namespace {

constexpr uint32_t key_event_queue_size = 8192;
constexpr uint32_t key_event_queue_mask = key_event_queue_size - 1;
constexpr int32_t scan_code_buffer_size = 256;

// The ring's offsets are relative to 0x400; slots run 0x1E-0x3C.
constexpr uint16_t ring_first = 0x1E;
constexpr uint16_t ring_end = 0x3E;

struct keyboard_record {
    // Serialises key_down/key_up (main thread) with poll_lock_keys (runtime
    // main-loop thread) and is_key_down (any thread). Everything below that
    // is not atomic is guarded by it.
    std::mutex lock;
    // Keys that are down and lock states that are on; each code at most once.
    std::vector<key_code> held_keys;
    // Make/break bytes; count 0-256.
    uint8_t scan_code_buffer[scan_code_buffer_size] = {};
    int32_t scan_code_count = 0;

    // The code the last down of the Enter and Backspace keys sent, so that
    // their release sends it too even when Ctrl went up first; 0 when unknown.
    key_code physical_down_code[3] = {};

    // A lock key's own event said Ctrl was down before Ctrl's key_down came:
    // that Ctrl press is still on its way (the front end's other source) and
    // belongs before the lock key. It must not count as the key that ends
    // the pause the lock key began.
    bool ctrl_press_due = false;

    // Key-event queue: written by the lock holder, read by the program thread.
    // The writer publishes an entry with a release store of write_index. When
    // the queue is full the writer drops the oldest entry by moving
    // read_index itself, so both sides advance read_index with a
    // compare-exchange: a reader whose exchange fails lost its entry to the
    // writer and reads again.
    std::atomic<int32_t> queue[key_event_queue_size] = {};
    std::atomic<uint32_t> write_index{0};
    std::atomic<uint32_t> read_index{0};
};

keyboard_record keyboard;

std::atomic_ref<uint16_t> ring_word(uint32_t address) {
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(conventional_memory + address));
}
std::atomic_ref<uint16_t> ring_head() {
    return ring_word(conventional_address::typed_key_head);
}
std::atomic_ref<uint16_t> ring_tail() {
    return ring_word(conventional_address::typed_key_tail);
}

uint16_t ring_advance(uint16_t offset) {
    offset = static_cast<uint16_t>(offset + 2);
    return offset == ring_end ? ring_first : offset;
}

// --- held keys (lock held) ---------------------------------------------------

bool held(key_code c) {
    const auto& h = keyboard.held_keys;
    return std::find(h.begin(), h.end(), c) != h.end();
}
void hold(key_code c) {
    if (!held(c)) keyboard.held_keys.push_back(c);
}
void release(key_code c) {
    auto& h = keyboard.held_keys;
    auto it = std::find(h.begin(), h.end(), c);
    if (it != h.end()) h.erase(it); // closes the gap
}
void toggle(key_code c) {
    if (held(c))
        release(c);
    else
        hold(c);
}
bool shift_held() {
    return held(key_codes::right_shift) || held(key_codes::left_shift);
}
bool ctrl_held() {
    return held(key_codes::right_ctrl) || held(key_codes::left_ctrl);
}
bool alt_held() {
    return held(key_codes::right_alt) || held(key_codes::left_alt);
}

void update_keyboard_flags_locked() {
    auto bit = [](bool on, int b) { return static_cast<uint8_t>(on ? 1u << b : 0u); };
    uint8_t f1 = bit(held(key_codes::right_shift), 0) | bit(held(key_codes::left_shift), 1) |
                 bit(ctrl_held(), 2) | bit(alt_held(), 3) |
                 bit(held(key_codes::scroll_lock_on), 4) | bit(held(key_codes::num_lock), 5) |
                 bit(held(key_codes::caps_lock), 6) | bit(held(key_codes::insert_mode_on), 7);
    uint8_t f2 = bit(held(key_codes::left_ctrl), 0) | bit(held(key_codes::left_alt), 1) |
                 bit(held(key_codes::system_request), 2) | bit(held(key_codes::pause), 3) |
                 bit(held(key_codes::scroll_lock_key), 4) | bit(held(key_codes::insert), 7);
    uint8_t f3 =
        bit(held(key_codes::right_ctrl), 0) | bit(held(key_codes::right_alt), 1) | bit(true, 4);
    conventional_memory[conventional_address::keyboard_flags_1] = f1;
    conventional_memory[conventional_address::keyboard_flags_2] = f2;
    conventional_memory[conventional_address::keyboard_flags_3] = f3;
}

void push_scan_locked(uint8_t byte) {
    auto& k = keyboard;
    if (k.scan_code_count > 0 && k.scan_code_buffer[k.scan_code_count - 1] == byte) return;
    if (k.scan_code_count == scan_code_buffer_size) {
        std::memmove(k.scan_code_buffer, k.scan_code_buffer + 1, scan_code_buffer_size - 1);
        k.scan_code_count = scan_code_buffer_size - 1;
    }
    k.scan_code_buffer[k.scan_code_count++] = byte;
}

// --- buffers -------------------------------------------------------------------

void queue_write(int32_t value) {
    auto& k = keyboard;
    uint32_t w = k.write_index.load(std::memory_order_relaxed);
    uint32_t next = (w + 1) & key_event_queue_mask;
    uint32_t r = k.read_index.load(std::memory_order_acquire);
    if (next == r) // full: the oldest entry goes; a reader that took it meanwhile wins
        k.read_index.compare_exchange_strong(r, (r + 1) & key_event_queue_mask,
                                             std::memory_order_acq_rel);
    k.queue[w].store(value, std::memory_order_relaxed);
    k.write_index.store(next, std::memory_order_release);
}

void write_typed_pair(uint8_t character, uint8_t scan) {
    uint16_t tail = ring_tail().load(std::memory_order_relaxed);
    uint16_t next = ring_advance(tail);
    // Acquire: the reader has finished with the slot it released.
    if (next == ring_head().load(std::memory_order_acquire)) return; // full: the pair is lost
    conventional_memory[0x400 + tail] = character;
    conventional_memory[0x401 + tail] = scan;
    ring_tail().store(next, std::memory_order_release);
    // Line input and the end prompt wait for this.
    wake(program_wake);
}

// Types the value found in a key_table column: nothing for 0, a character
// with the row's scan code below 256, else an extended pair.
void type_value(uint16_t value, uint8_t scan) {
    if (value == 0) return;
    if (value < 256)
        write_typed_pair(static_cast<uint8_t>(value), scan);
    else
        write_typed_pair(0, static_cast<uint8_t>(value / 256));
}

// The key-event queue's value for a code: keypad keys as what they mean.
int32_t queue_translation(key_code c) {
    constexpr int32_t keypad_off_normal[11] = {0x5200, 0x4F00, 0x5000, 0x5100, 0x4B00, 0x4C00,
                                               0x4D00, 0x4700, 0x4800, 0x4900, 0x5300};
    if (c >= key_codes::keypad_digit_0 && c <= key_codes::keypad_digit_0 + 9)
        return c - key_codes::keypad_digit_from_character;
    switch (c) {
    case key_codes::keypad_point: return 46;
    case key_codes::keypad_slash: return 47;
    case key_codes::keypad_star: return 42;
    case key_codes::keypad_minus: return 45;
    case key_codes::keypad_plus: return 43;
    case key_codes::keypad_enter: return control_codes::carriage_return;
    default: break;
    }
    if (c >= key_codes::keypad_off_0 && c <= key_codes::keypad_off_point)
        return keypad_off_normal[c - key_codes::keypad_off_0];
    return c;
}

// The Scroll Lock key's make byte (its break byte adds break_bit, as every key's).
constexpr uint8_t scroll_lock_scan = 70;
constexpr uint8_t break_bit = 128;

// Make/break byte of the modifier and lock keys, 0 for other codes above 65,535.
uint8_t modifier_scan(key_code c) {
    switch (c) {
    case key_codes::left_shift: return 42;
    case key_codes::right_shift: return 54;
    case key_codes::left_alt:
    case key_codes::right_alt: return 56;
    case key_codes::left_ctrl:
    case key_codes::right_ctrl: return 29;
    case key_codes::num_lock: return 69;
    case key_codes::caps_lock: return 58;
    default: return 0;
    }
}

bool is_keypad_code(key_code c) {
    return (c >= key_codes::keypad_digit_0 && c <= key_codes::keypad_enter) ||
           (c >= key_codes::keypad_off_0 && c <= key_codes::keypad_off_point);
}
int keypad_row(key_code c) {
    return 512 + (c >= key_codes::keypad_off_0 ? c - key_codes::keypad_off_0
                                               : c - key_codes::keypad_digit_0);
}

// Typed pair and make byte of a key down, after the runtime took its own keys.
void type_key(key_code c, bool shift, bool ctrl, bool alt, bool already_insert,
              bool already_scroll) {
    if (c == key_codes::code_zero) c = 0;
    if (c < 0) return;
    if (c <= 255) {
        const key_table_row& row = key_table[static_cast<size_t>(c)];
        if (row.scan == 0) {
            write_typed_pair(static_cast<uint8_t>(c), 0);
            return;
        }
        push_scan_locked(row.scan);
        int col = alt ? column_alt : ctrl ? column_ctrl : shift ? column_shift : column_normal;
        type_value(row.value[col], row.scan);
        return;
    }
    if (is_keypad_code(c) || c <= 65535) {
        bool digit_flag = c >= key_codes::keypad_digit_0 && c <= key_codes::keypad_point;
        int index = is_keypad_code(c) ? keypad_row(c) : 256 + ((c / 256) & 255);
        const key_table_row& row = key_table[static_cast<size_t>(index)];
        if (row.value[column_normal] == 0) {
            write_typed_pair(0, static_cast<uint8_t>((c / 256) & 255));
            return;
        }
        push_scan_locked(row.scan);
        if (c == key_codes::insert && !already_insert && !alt && !shift && !ctrl) {
            toggle(key_codes::insert_mode_on);
            update_keyboard_flags_locked();
        }
        int col = column_normal;
        if (shift) col = column_shift;
        if (digit_flag) col = shift ? column_numlock_digit_shift : column_numlock_digit;
        if (ctrl) col = column_ctrl;
        if (alt) col = column_alt;
        type_value(row.value[col], row.scan);
        return;
    }
    if (uint8_t scan = modifier_scan(c)) {
        push_scan_locked(scan);
        update_keyboard_flags_locked();
    } else if (c == key_codes::scroll_lock_key) {
        push_scan_locked(scroll_lock_scan);
        if (!already_scroll && !ctrl) toggle(key_codes::scroll_lock_on);
        update_keyboard_flags_locked();
    }
}

// How key_down_locked takes the modifier keys.
enum class modifiers { as_held, shift_forced, ctrl_forced, none };

// key_down with the lock held. shift_forced, ctrl_forced: act as if Shift or
// Ctrl were held as well; none: as if no modifier key were held.
void key_down_locked(key_code c, modifiers taken = modifiers::as_held) {
    key_activity.store(1, std::memory_order_relaxed);
    if (c == 0) c = key_codes::code_zero;
    bool already_insert = c == key_codes::insert && held(key_codes::insert);
    bool already_scroll = c == key_codes::scroll_lock_key && held(key_codes::scroll_lock_key);
    const bool late_ctrl =
        keyboard.ctrl_press_due && (c == key_codes::left_ctrl || c == key_codes::right_ctrl);
    keyboard.ctrl_press_due = false;
    hold(c);
    const bool unmodified = taken == modifiers::none;
    bool ctrl = taken == modifiers::ctrl_forced || (!unmodified && ctrl_held());
    auto& fs = statement_frame;
    if (c == key_codes::break_key || (c == key_codes::scroll_lock_key && ctrl) ||
        (c == key_codes::break_with_ctrl && ctrl)) {
        fs.end_requested.store(1, std::memory_order_release);
        return;
    }
    if (c == key_codes::pause || (c == key_codes::num_lock && ctrl)) {
        fs.pause_flag.fetch_or(1, std::memory_order_release);
        fs.event_flag.store(1, std::memory_order_release);
        return;
    }
    if ((fs.pause_flag.load(std::memory_order_relaxed) & 1) && !late_ctrl) {
        fs.pause_flag.fetch_and(static_cast<uint8_t>(~1u), std::memory_order_release);
        return; // the resuming key has no other effect
    }
    bool alt = !unmodified && alt_held();
    if (alt && c == control_codes::carriage_return) {
        current_front_end().cycle_full_screen();
        return;
    }
    queue_write(queue_translation(c));
    bool shift = taken == modifiers::shift_forced || (!unmodified && shift_held());
    type_key(c, shift, ctrl, alt, already_insert, already_scroll);
}

void key_up_locked(key_code c) {
    if (c == 0) c = key_codes::code_zero;
    if (c == key_codes::left_ctrl || c == key_codes::right_ctrl) keyboard.ctrl_press_due = false;
    release(c);
    queue_write(-queue_translation(c));
    if (c >= 0 && (c <= 65535 || is_keypad_code(c))) {
        int index = c <= 255 ? c : is_keypad_code(c) ? keypad_row(c) : 256 + ((c / 256) & 255);
        const key_table_row& row = key_table[static_cast<size_t>(index)];
        if (row.value[column_normal] != 0) {
            push_scan_locked(static_cast<uint8_t>(row.scan + break_bit));
            if (c == key_codes::insert) update_keyboard_flags_locked();
        }
        return;
    }
    uint8_t scan = c == key_codes::scroll_lock_key ? scroll_lock_scan : modifier_scan(c);
    if (scan) {
        push_scan_locked(static_cast<uint8_t>(scan + break_bit));
        update_keyboard_flags_locked();
    }
}

} // namespace

void text_key_event(int32_t down, const uint8_t* codes, int32_t count) {
    count = std::clamp(count, 0, max_replacement_codes);
    std::lock_guard<std::mutex> g(keyboard.lock);
    for (int32_t i = 0; i < count; ++i) {
        if (!down) {
            key_up_locked(codes[i]);
        } else {
            key_down_locked(codes[i]);
            if (i + 1 < count) key_up_locked(codes[i]);
        }
    }
}

void character_key_event(uint8_t key, int down, bool ctrl, int32_t physical) {
    down = down ? 1 : 0;
    if (physical != physical_keys::enter && physical != physical_keys::backspace)
        physical = physical_keys::other;
    std::lock_guard<std::mutex> g(keyboard.lock);
    auto& k = keyboard;
    int32_t c = key;
    const bool enter_or_backspace =
        (physical == physical_keys::enter && key == control_codes::carriage_return) ||
        (physical == physical_keys::backspace && key == control_codes::backspace);
    if (enter_or_backspace && !down && k.physical_down_code[physical] != 0) {
        c = k.physical_down_code[physical];
        k.physical_down_code[physical] = 0;
        key_up_locked(c);
        return;
    }
    if (ctrl) {
        // Ctrl+letter arrives as a control code and is processed as the
        // letter; the Ctrl state reaches the typed pair through key_table.
        // Ctrl+Enter and Ctrl+Backspace count as those keys, whichever of
        // 10/13 and 127/8 the window system delivers for them.
        if (c == control_codes::line_feed ||
            (c == control_codes::carriage_return && physical == physical_keys::enter))
            c = control_codes::carriage_return;
        else if (c == control_codes::backspace && physical == physical_keys::backspace)
            c = control_codes::del;
        else if (c >= 1 && c <= 26)
            c += shift_held() ? 64 : 96;
    }
    if (c == control_codes::del) c = key_codes::delete_key;
    if (enter_or_backspace && down) k.physical_down_code[physical] = c;
    if (down)
        key_down_locked(c);
    else
        key_up_locked(c);
}

void lock_key_down(key_code c, int ctrl_down) {
    if (c != key_codes::scroll_lock_key && c != key_codes::num_lock) return;
    if (c == key_codes::num_lock && !ctrl_down) return;
    std::lock_guard<std::mutex> g(keyboard.lock);
    const bool ctrl_seen = ctrl_held();
    key_down_locked(c, ctrl_down ? modifiers::ctrl_forced : modifiers::as_held);
    if (ctrl_down && !ctrl_seen) keyboard.ctrl_press_due = true;
}

void shift_tab_event(int down) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    if (down)
        key_down_locked(9, modifiers::shift_forced);
    else
        key_up_locked(9);
}

int32_t window_event_hook(window_event kind, int32_t a, int32_t b) {
    switch (kind) {
    case window_event::close_request:
        statement_frame.exit_request.fetch_or(1, std::memory_order_release);
        return 0;
    case window_event::pause_or_break:
        if (a != key_codes::pause && a != key_codes::break_key) return -1;
        if (b >= 1)
            key_down(a);
        else
            key_up(a);
        return 0;
    default: return -1;
    }
}

void key_down(key_code c) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    key_down_locked(c);
}

bool types_as_character(int32_t c) {
    if (c < 1 || c > 255) return false;
    using namespace control_codes;
    return c >= ' ' ||
           (c != bell && c != backspace && c != tab && c != escape &&
            !(c >= line_feed && c <= carriage_return) && !(c >= cursor_right && c <= cursor_down));
}

void type_pasted_key(key_code c) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    key_down_locked(c, modifiers::none);
    key_up_locked(c);
}

int32_t typed_key_count() {
    int head = ring_head().load(std::memory_order_acquire);
    int tail = ring_tail().load(std::memory_order_acquire);
    return ((tail - head + (ring_end - ring_first)) % (ring_end - ring_first)) / 2;
}

void key_up(key_code c) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    key_up_locked(c);
}

int32_t is_key_down(key_code c) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    if (held(c)) return 1;
    key_code twin = 0;
    switch (c) {
    case '*': twin = key_codes::keypad_star; break;
    case '+': twin = key_codes::keypad_plus; break;
    case '-': twin = key_codes::keypad_minus; break;
    case '.': twin = key_codes::keypad_point; break;
    case '/': twin = key_codes::keypad_slash; break;
    case control_codes::carriage_return: twin = key_codes::keypad_enter; break;
    default:
        if (c >= '0' && c <= '9') {
            twin = c + key_codes::keypad_digit_from_character;
        } else {
            // Second bytes of the extended codes of the keypad's second meanings.
            constexpr int second_byte[11] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73, 83};
            int b = (c >> 8) & 255;
            for (int i = 0; i < 11; ++i)
                if (second_byte[i] == b) twin = key_codes::keypad_off_0 + i;
        }
    }
    return twin != 0 && held(twin) ? 1 : 0;
}

void push_scan_make(uint8_t scan) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    push_scan_locked(scan);
}

void init_keyboard() {
    key_state_reading k = current_front_end().read_key_state();
    std::lock_guard<std::mutex> g(keyboard.lock);
    if (k.scroll_lock) hold(key_codes::scroll_lock_on);
    // The reading has no down state for the Scroll Lock key itself, so its
    // key_down (first in the list) never happens here.
    const std::pair<bool, key_code> down_keys[] = {
        {k.left_shift, key_codes::left_shift}, {k.right_shift, key_codes::right_shift},
        {k.left_ctrl, key_codes::left_ctrl},   {k.right_ctrl, key_codes::right_ctrl},
        {k.left_alt, key_codes::left_alt},     {k.right_alt, key_codes::right_alt},
    };
    for (const auto& [down, code] : down_keys)
        if (down) key_down_locked(code);
    if (k.caps_lock) key_down_locked(key_codes::caps_lock);
    if (k.num_lock) key_down_locked(key_codes::num_lock);
    update_keyboard_flags_locked();
    keyboard.read_index.store(keyboard.write_index.load(std::memory_order_relaxed),
                              std::memory_order_release);
    ring_head().store(ring_first, std::memory_order_release);
    ring_tail().store(ring_first, std::memory_order_release);
}

void scan_code_buffer_set_first(uint8_t byte) {
    std::lock_guard<std::mutex> g(keyboard.lock);
    keyboard.scan_code_buffer[0] = byte;
}

void poll_lock_keys() {
    key_state_reading k = current_front_end().read_lock_toggles();
    std::lock_guard<std::mutex> g(keyboard.lock);
    if (k.scroll_lock != held(key_codes::scroll_lock_on)) {
        toggle(key_codes::scroll_lock_on); // no key event
        update_keyboard_flags_locked();
    }
    for (auto [on, code] : {std::pair{k.caps_lock, key_codes::caps_lock},
                            std::pair{k.num_lock, key_codes::num_lock}}) {
        if (on == held(code)) continue;
        if (held(code))
            key_up_locked(code);
        else
            key_down_locked(code);
        update_keyboard_flags_locked();
    }
}

string_descriptor* read_typed_key() {
    auto empty = [] { return string_new(0, 1); };
    if (error_pending()) return empty();
    platform_sleep(0);
    uint16_t head = ring_head().load(std::memory_order_relaxed);
    // Acquire: the pair stored before the tail moved is visible.
    if (head == ring_tail().load(std::memory_order_acquire)) return empty();
    uint8_t character = conventional_memory[0x400 + head];
    uint8_t scan = conventional_memory[0x401 + head];
    ring_head().store(ring_advance(head), std::memory_order_release);
    int32_t length = character == 0 && scan != 0 ? 2 : 1;
    string_descriptor* s = string_new(length, 1);
    s->text[0] = character;
    if (length == 2) s->text[1] = scan;
    return s;
}

int32_t read_key_event() {
    auto& k = keyboard;
    uint32_t r = k.read_index.load(std::memory_order_acquire);
    for (;;) {
        if (r == k.write_index.load(std::memory_order_acquire)) return 0;
        int32_t value = k.queue[r].load(std::memory_order_relaxed);
        // Fails only when the writer dropped this entry meanwhile; r then
        // holds the new read index.
        if (k.read_index.compare_exchange_weak(r, (r + 1) & key_event_queue_mask,
                                               std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            return value;
    }
}

std::vector<key_code> held_keys_snapshot() {
    std::lock_guard<std::mutex> g(keyboard.lock);
    return keyboard.held_keys;
}

std::vector<uint8_t> scan_code_buffer_snapshot() {
    std::lock_guard<std::mutex> g(keyboard.lock);
    return {keyboard.scan_code_buffer, keyboard.scan_code_buffer + keyboard.scan_code_count};
}

std::vector<std::pair<int, int>> typed_pairs_snapshot() {
    std::vector<std::pair<int, int>> out;
    uint16_t head = ring_head().load(std::memory_order_acquire);
    const uint16_t tail = ring_tail().load(std::memory_order_acquire);
    for (; head != tail; head = ring_advance(head))
        out.emplace_back(conventional_memory[0x400 + head], conventional_memory[0x401 + head]);
    return out;
}

void discard_typed_pairs() {
    ring_head().store(ring_tail().load(std::memory_order_acquire), std::memory_order_release);
}

void reset_keyboard_for_tests() {
    std::lock_guard<std::mutex> g(keyboard.lock);
    auto& k = keyboard;
    k.held_keys.clear();
    std::memset(k.scan_code_buffer, 0, sizeof k.scan_code_buffer);
    k.scan_code_count = 0;
    for (auto& code : k.physical_down_code) code = 0;
    k.ctrl_press_due = false;
    k.write_index.store(0);
    k.read_index.store(0);
    ring_head().store(ring_first);
    ring_tail().store(ring_first);
    for (uint32_t a = conventional_address::typed_key_ring; a < 0x43E; ++a)
        conventional_memory[a] = 0;
    conventional_memory[conventional_address::keyboard_flags_1] = 0;
    conventional_memory[conventional_address::keyboard_flags_2] = 0;
    conventional_memory[conventional_address::keyboard_flags_3] = 0;
    key_activity.store(0);
}
