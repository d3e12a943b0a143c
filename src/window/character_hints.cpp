#include "window/character_hints.h"

#include "input/keyboard.h"
#include "screen/text_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// Enough for every key event of a flood the second connection has read ahead
// of the character events.
constexpr int32_t physical_hint_capacity = 4096;
constexpr std::chrono::milliseconds hint_wait_limit{20};

// A hint not yet taken by a character event. A replacing hint types its
// codes instead of the event's character.
struct physical_hint {
    int16_t physical;
    uint8_t character, down;
    bool replaces;
    uint8_t count;
    uint8_t codes[max_replacement_codes];
};

struct hint_record {
    std::mutex lock;
    // Oldest first; a full list drops its oldest hint.
    physical_hint hints[physical_hint_capacity] = {};
    int32_t first = 0, count = 0;
    // Hints that left the list untaken (dropped when full, or passed over by
    // a character event that matched a newer one): as many character events
    // will find no hint of their own, and have none coming.
    int32_t lost = 0;
    // Every character event has a hint coming (set_hints_for_every_character).
    bool every_character_hinted = false;
    // A character event waited for its hint in vain: the second connection
    // is not seeing these key events (a server may drop part of a flood for
    // one of the two connections), so none waits again until a hint comes in.
    bool stalled = false;
    // Enter and Backspace went down as those keys (not as 13 and 8 alone):
    // their release has to reach the input layer as those keys too, even
    // when Ctrl went up first.
    bool down_as_key[3] = {};
};

hint_record hints;
std::atomic<bool (*)(int)> physical_key_wait{nullptr};

// The oldest hint for this character and direction, or none. Older hints
// for other characters belong to key events the second connection reported
// without a character event and are dropped.
bool take_physical_hint(int32_t character, int32_t down, physical_hint* out,
                        bool* had_hints = nullptr) {
    std::lock_guard<std::mutex> g(hints.lock);
    auto& k = hints;
    if (had_hints) *had_hints = k.count > 0;
    while (k.count > 0) {
        auto h = k.hints[k.first];
        k.first = (k.first + 1) % physical_hint_capacity;
        --k.count;
        if (h.character == character && h.down == down) {
            *out = h;
            return true;
        }
        ++k.lost;
    }
    return false;
}

// Whether a character event that found no hint should wait for one: when
// every character has a hint coming and none was waiting, the second
// connection has not read this key yet. Hints waiting for other keys mean it
// has read past this one; a lost hint stands for a key that would wait in
// vain.
bool hint_may_come(bool had_hints) {
    std::lock_guard<std::mutex> g(hints.lock);
    auto& k = hints;
    if (!k.every_character_hinted || had_hints || k.stalled) return false;
    if (k.lost > 0) {
        --k.lost;
        return false;
    }
    return true;
}

void add_hint(const physical_hint& h) {
    std::lock_guard<std::mutex> g(hints.lock);
    auto& k = hints;
    if (k.count == physical_hint_capacity) {
        k.first = (k.first + 1) % physical_hint_capacity;
        --k.count;
        ++k.lost;
    }
    k.hints[(k.first + k.count) % physical_hint_capacity] = h;
    ++k.count;
    k.stalled = false;
}

constexpr uint8_t carriage_return = control_codes::carriage_return;
constexpr uint8_t backspace = control_codes::backspace;

// Whether 13 or 8 means something else when it came from Enter or Backspace:
// under Ctrl, and for the release of a key whose press was taken as that key.
bool hint_needed(uint8_t key, int down, bool ctrl) {
    if (ctrl) return true;
    if (down) return false;
    std::lock_guard<std::mutex> g(hints.lock);
    return hints
        .down_as_key[key == carriage_return ? physical_keys::enter : physical_keys::backspace];
}

// Keeps down_as_key as the input layer keeps the codes of these keys.
void note_enter_or_backspace(uint8_t key, int down, int32_t physical) {
    const bool as_key = (physical == physical_keys::enter && key == carriage_return) ||
                        (physical == physical_keys::backspace && key == backspace);
    if (!as_key) return;
    std::lock_guard<std::mutex> g(hints.lock);
    hints.down_as_key[physical] = down != 0;
}

} // namespace

void physical_key_event(int32_t physical, int32_t character, int32_t down) {
    physical_hint h{};
    h.physical = static_cast<int16_t>(physical);
    h.character = static_cast<uint8_t>(character & 255);
    h.down = down ? 1 : 0;
    add_hint(h);
}

void replaced_key_event(int32_t character, int32_t down, const uint8_t* codes, int32_t count) {
    physical_hint h{};
    h.physical = physical_keys::other;
    h.character = static_cast<uint8_t>(character & 255);
    h.down = down ? 1 : 0;
    h.replaces = true;
    count = std::clamp(count, 0, max_replacement_codes);
    h.count = static_cast<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i) h.codes[i] = codes[i];
    add_hint(h);
}

void set_hints_for_every_character(bool on) {
    std::lock_guard<std::mutex> g(hints.lock);
    hints.every_character_hinted = on;
}

void set_physical_key_wait(bool (*wait)(int timeout_ms)) {
    physical_key_wait.store(wait, std::memory_order_release);
}

void toolkit_character_event(uint8_t key, int down, bool ctrl) {
    down = down ? 1 : 0;
    physical_hint hint{};
    bool had_hints = false;
    bool hinted = take_physical_hint(key, down, &hint, &had_hints);
    const bool control_hint =
        (key == carriage_return || key == backspace) && hint_needed(key, down, ctrl);
    if (!hinted && (control_hint || hint_may_come(had_hints))) {
        // The hint and the character event come from two connections that
        // see the same key one after the other, so the character event often
        // arrives before the hint (about 0.1 ms later in practice): wait for
        // it, briefly. Every key that yields a character sends a hint, so the
        // wait ends as soon as this key's own hint comes in, Ctrl+M's as well
        // as Ctrl+Enter's. A hint still missing at the deadline means the key
        // is taken for the control code it delivered, as before hints existed
        // (Ctrl+M, Ctrl+H); its late hint is dropped by the next character
        // event unless that one has the same character and direction.
        if (auto wait = physical_key_wait.load(std::memory_order_acquire)) {
            const auto deadline = std::chrono::steady_clock::now() + hint_wait_limit;
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // The handlers the wait calls take the hint lock: not held here.
                if (!wait(static_cast<int>(std::max<int64_t>(left.count(), 0)))) break;
                hinted = take_physical_hint(key, down, &hint);
                if (hinted || std::chrono::steady_clock::now() >= deadline) break;
            }
            if (!hinted && !control_hint) {
                std::lock_guard<std::mutex> g(hints.lock);
                hints.stalled = true;
            }
        }
    }
    if (hinted && hint.replaces) {
        text_key_event(down, hint.codes, hint.count);
        return;
    }
    const int32_t physical = hinted ? hint.physical : physical_keys::other;
    note_enter_or_backspace(key, down, physical);
    character_key_event(key, down, ctrl, physical);
}

void reset_character_hints_for_tests() {
    std::lock_guard<std::mutex> g(hints.lock);
    hints.first = hints.count = 0;
    hints.lost = 0;
    hints.every_character_hinted = false;
    hints.stalled = false;
    for (bool& d : hints.down_as_key) d = false;
    physical_key_wait.store(nullptr);
}
