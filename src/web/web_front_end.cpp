#include "web/web_front_end.h"

#include "web/first_screen.h"
#include "web/page_selection.h"
#include "web/web_keys.h"

#include "frames/frames.h"
#include "frames/text_selection.h"
#include "input/keyboard.h"
#include "input/paste_queue.h"
#include "platform/platform.h"

#include <emscripten/em_asm.h>
#include <emscripten/emscripten.h>
#include <emscripten/threading.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// --- events from the page's thread ----------------------------------------

enum class page_event : int32_t {
    key_down = 1,
    key_up,
    character, // a = code, b = down, c = ctrl, d = physical key
    shift_tab, // a = down
    pause_break,
    num_lock_ctrl,
    fullscreen_left,
};

struct event_record {
    page_event kind;
    int32_t a, b, c, d;
};

// One writer (the page's thread), one reader (the main thread's loop): the
// writer fills a record, then publishes it by the release store of tail.
constexpr uint32_t ring_size = 1024;
struct event_ring {
    event_record records[ring_size];
    std::atomic<uint32_t> head{0}, tail{0};
};
event_ring events;

// Bumped, then woken, for everything the loop waits for.
std::atomic<uint32_t> loop_wake{0};

void wake_loop() {
    loop_wake.fetch_add(1, std::memory_order_release);
    emscripten_futex_wake(&loop_wake, INT_MAX);
}

void push_event(page_event kind, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
    const uint32_t tail = events.tail.load(std::memory_order_relaxed);
    if (tail - events.head.load(std::memory_order_acquire) >= ring_size) return; // full: dropped
    events.records[tail % ring_size] = {kind, a, b, c, d};
    events.tail.store(tail + 1, std::memory_order_release);
}

// The key state as the page's events tell it; written by the page's thread,
// read by the runtime main-loop thread.
struct page_key_state {
    std::atomic<int32_t> lock_mods{0};
    std::atomic<bool> left_shift{false}, right_shift{false}, left_ctrl{false}, right_ctrl{false},
        left_alt{false}, right_alt{false};
};
page_key_state key_state;

void note_modifier(std::string_view code, bool down) {
    if (code == "ShiftLeft") key_state.left_shift.store(down, std::memory_order_relaxed);
    if (code == "ShiftRight") key_state.right_shift.store(down, std::memory_order_relaxed);
    if (code == "ControlLeft") key_state.left_ctrl.store(down, std::memory_order_relaxed);
    if (code == "ControlRight") key_state.right_ctrl.store(down, std::memory_order_relaxed);
    if (code == "AltLeft") key_state.left_alt.store(down, std::memory_order_relaxed);
    if (code == "AltRight") key_state.right_alt.store(down, std::memory_order_relaxed);
}

// The page's thread only.
pressed_browser_keys pressed;

void push_meaning(const key_meaning& m, bool down) {
    switch (m.kind) {
    case key_meaning_kind::key:
        push_event(down ? page_event::key_down : page_event::key_up, m.code);
        break;
    case key_meaning_kind::character:
        push_event(page_event::character, m.code, down ? 1 : 0, m.ctrl ? 1 : 0, m.physical);
        break;
    case key_meaning_kind::shift_tab: push_event(page_event::shift_tab, down ? 1 : 0); break;
    case key_meaning_kind::pause_break:
        push_event(page_event::pause_break, m.code, down ? 1 : -1);
        break;
    case key_meaning_kind::num_lock_ctrl:
        if (down) push_event(page_event::num_lock_ctrl);
        break;
    case key_meaning_kind::browser:
    case key_meaning_kind::ignored: break;
    }
}

// A paste handed over by the page's thread: filled while free, taken by the
// loop. One at a time; the page tries again later while one waits.
constexpr int32_t paste_bytes_max = paste_capacity * 4;
struct paste_slot {
    std::atomic<int32_t> filled{0};
    char bytes[paste_bytes_max];
    int32_t length = 0;
};
paste_slot pasted;

// --- presentation (main thread) -------------------------------------------

struct picture_state {
    // The canvas's picture as the page was last asked to copy it: RGBA bytes.
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> row;
    int32_t width = 0, height = 0;
    // 1 from asking the page to copy a band until it has copied it: the
    // picture must not change meanwhile. Written by both threads.
    std::atomic<int32_t> copying{0};
    bool recompose = false;
    // The shown frame's text is still to be handed to the page's selection.
    bool text_pending = false;
    // Index in the frame pool of the frame taken last; -1 before the first.
    int32_t shown_frame = -1;
    // The text picture the frames taken so far show, and the text rows that
    // changed since the picture was last composed: only those are converted.
    presented_picture held;
    changed_rows pending;
};
picture_state picture;

// How the page learns of a band to copy. A page that can wait on the shared
// memory (Atomics.waitAsync) watches band_sequence and reads the band from
// these words: its thread takes the band as soon as it is notified, without
// a message through the runtime's queue for the page's thread. Any other
// page is sent each band as a call on its thread. The words are written only
// while no band is being copied (picture.copying is 0) and published by the
// release bump of band_sequence. In this order (the page's script reads them
// by these indexes):
enum band_word : int32_t {
    band_sequence, // bumped and notified for each band
    band_watched,  // 1 once the page watches band_sequence (the page's thread)
    band_pixels,   // address of the band's first RGBA byte
    band_width,
    band_height,
    band_first, // its first pixel row
    band_rows,
    band_words
};
std::atomic<int32_t> band[band_words];

// The page has copied the band: the picture may change again.
void band_copied() {
    picture.copying.store(0, std::memory_order_release);
    wake_loop();
}

// Brings the picture in line with the shown frame and asks the page to copy
// the rows that changed.
void compose_and_send() {
    const int32_t index = picture.shown_frame;
    if (index < 0 || index >= frame_pool_size) return;
    const display_frame& frame = frame_production.frame_pool[index];
    const int32_t w = frame.frame_width, h = frame.frame_height;
    if (w <= 0 || h <= 0 || !frame.pixels) return;
    bool resized = false;
    if (w != picture.width || h != picture.height) {
        picture.width = w;
        picture.height = h;
        picture.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
        picture.row.assign(static_cast<size_t>(w) * 4, 0);
        resized = true;
    }
    if (resized) picture.pending.mark_all();
    const int32_t cell =
        frame.text.valid && frame.text.cell_height > 0 ? frame.text.cell_height : h;
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < h; ++y) {
        if (!picture.pending.marked(y / cell)) continue;
        const uint32_t* in = frame.pixels + static_cast<size_t>(y) * w;
        uint8_t* out = picture.row.data();
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = in[x];
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
            out[3] = 255;
            out += 4;
        }
        uint8_t* shown = picture.rgba.data() + static_cast<size_t>(y) * w * 4;
        if (resized || std::memcmp(shown, picture.row.data(), picture.row.size()) != 0) {
            std::memcpy(shown, picture.row.data(), picture.row.size());
            if (first < 0) first = y;
            last = y;
        }
    }
    picture.recompose = false;
    picture.pending = changed_rows{};
    if (first < 0) return;
    picture.copying.store(1, std::memory_order_release);
    const uint8_t* pixels = picture.rgba.data() + static_cast<size_t>(first) * w * 4;
    if (band[band_watched].load(std::memory_order_acquire)) {
        band[band_pixels].store(static_cast<int32_t>(reinterpret_cast<uintptr_t>(pixels)),
                                std::memory_order_relaxed);
        band[band_width].store(w, std::memory_order_relaxed);
        band[band_height].store(h, std::memory_order_relaxed);
        band[band_first].store(first, std::memory_order_relaxed);
        band[band_rows].store(last - first + 1, std::memory_order_relaxed);
        band[band_sequence].fetch_add(1, std::memory_order_release);
        emscripten_futex_wake(&band[band_sequence], INT_MAX);
        return;
    }
    MAIN_THREAD_ASYNC_EM_ASM(
        {
            var view = HEAPU8.subarray($0, $0 + $4 * $1 * 4);
            Module["vorendilPage"].drawBand(view, $1, $2, $3, $4);
            Module["_vorendil_band_copied"]();
        },
        pixels, w, h, first, last - first + 1);
}

// The text the shown frame shows, for the page's selection and copy: handed
// to the page's thread whenever a cell changed. The page's thread keeps the
// selection, so a drag never waits on this loop or the program.
struct shown_text_state {
    std::vector<uint16_t> cells; // as last sent
    int32_t columns = 0;
};
shown_text_state sent_text;

// A copy of a frame's text on its way to the page's thread, which deletes it.
struct text_hand_over {
    std::vector<uint16_t> cells;
    int32_t columns, rows, cell_width, cell_height, frame_width, frame_height;
};

// The page's thread only.
page_selection selection;

void take_text(void* block) {
    auto* t = static_cast<text_hand_over*>(block);
    selection.show_text({t->cells.data(), t->columns, t->rows, t->cell_width, t->cell_height},
                        t->frame_width, t->frame_height);
    delete t;
}

void send_text(const display_frame& frame) {
    const shown_text text = text_of_frame(frame);
    if (!text.cells || text.rows <= 0) return;
    const size_t count = static_cast<size_t>(text.columns * text.rows);
    if (sent_text.columns == text.columns && sent_text.cells.size() == count &&
        std::memcmp(sent_text.cells.data(), text.cells, count * sizeof(uint16_t)) == 0)
        return;
    auto* block =
        new (std::nothrow) text_hand_over{std::vector<uint16_t>(text.cells, text.cells + count),
                                          text.columns,
                                          text.rows,
                                          text.cell_width,
                                          text.cell_height,
                                          frame.frame_width,
                                          frame.frame_height};
    if (!block) return;
    sent_text.cells = block->cells;
    sent_text.columns = text.columns;
    emscripten_async_run_in_main_runtime_thread(EM_FUNC_SIG_VI, take_text, block);
}

// The page drew the first screen while it was read (web/first_screen.h):
// until the program's screen is that screen, its frames would take some of
// it away again, so they are not sent. Main thread, but for release.
struct first_screen_hold_state {
    bool holding = true;
    // The longest the picture is kept after the program's first frame: a
    // program that stops short of its first screen shows what it has.
    double deadline_ms = 0;
    // Set from any thread when something the page must see comes (a box,
    // the end): the program's screen is shown as it is.
    std::atomic<bool> released{false};
};
first_screen_hold_state first_screen_hold;
constexpr double first_screen_hold_ms = 1000.0;

void release_first_screen() {
    first_screen_hold.released.store(true, std::memory_order_release);
    wake_loop();
}

// Whether the frame at index is still kept from the page.
bool held_for_first_screen(int32_t index) {
    first_screen_hold_state& h = first_screen_hold;
    if (!h.holding) return false;
    const double now = emscripten_get_now();
    if (h.deadline_ms == 0) h.deadline_ms = now + first_screen_hold_ms;
    if (!h.released.load(std::memory_order_acquire) && now < h.deadline_ms &&
        match_first_screen(web_first_screen, frame_production.frame_pool[index].text) ==
            first_screen_match::partial)
        return true;
    h.holding = false;
    return false;
}

void present() {
    bool is_new = false;
    const int32_t index = take_frame_for_presentation(&is_new);
    if (index < 0) return;
    picture.shown_frame = index;
    if (is_new) {
        changed_rows rows;
        rows_to_present(&picture.held, frame_production.frame_pool[index], &rows);
        picture.pending.add(rows);
        picture.recompose = true;
    }
    if (is_new) picture.text_pending = true;
    if (held_for_first_screen(index)) return;
    if (picture.recompose && picture.copying.load(std::memory_order_acquire) == 0)
        compose_and_send();
    // The text for selecting goes after the band: the page draws first.
    if (picture.text_pending) {
        picture.text_pending = false;
        send_text(frame_production.frame_pool[index]);
    }
}

// Alt+Enter's cycle, as in the window: windowed, stretched, stretched and
// smoothed, aspect kept, aspect kept and smoothed, and windowed again.
struct screen_mode {
    int32_t fullscreen; // 0 windowed, 1 stretched, 2 aspect kept
    int32_t smooth;
};
constexpr screen_mode alt_enter_cycle[] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
constexpr int32_t alt_enter_steps = sizeof alt_enter_cycle / sizeof alt_enter_cycle[0];
// Main thread only.
int32_t screen_mode_step = 0;

void show_screen_mode() {
    const screen_mode m = alt_enter_cycle[screen_mode_step];
    MAIN_THREAD_ASYNC_EM_ASM({ Module["vorendilPage"].setFullscreen($0, $1); }, m.fullscreen,
                             m.smooth);
}

// Called by the keyboard for Alt+Enter, on the program's main thread.
void cycle_screen_mode() {
    screen_mode_step = (screen_mode_step + 1) % alt_enter_steps;
    show_screen_mode();
}

void take_events() {
    uint32_t head = events.head.load(std::memory_order_relaxed);
    const uint32_t tail = events.tail.load(std::memory_order_acquire);
    for (; head != tail; ++head) {
        const event_record e = events.records[head % ring_size];
        switch (e.kind) {
        case page_event::key_down: key_down(e.a); break;
        case page_event::key_up: key_up(e.a); break;
        case page_event::character:
            character_key_event(static_cast<uint8_t>(e.a), e.b, e.c != 0, e.d);
            break;
        case page_event::shift_tab: shift_tab_event(e.a); break;
        case page_event::pause_break:
            window_event_hook(window_event::pause_or_break, e.a, e.b);
            break;
        case page_event::num_lock_ctrl: lock_key_down(key_codes::num_lock, 1); break;
        case page_event::fullscreen_left: screen_mode_step = 0; break;
        }
        events.head.store(head + 1, std::memory_order_release);
    }
    if (pasted.filled.load(std::memory_order_acquire)) {
        paste_begin(paste_encoding::utf8);
        paste_text(pasted.bytes, static_cast<size_t>(pasted.length));
        pasted.filled.store(0, std::memory_order_release);
    }
}

} // namespace

// --- what the page's script calls, on the page's thread ----------------------

extern "C" {

// A key went down or up. Returns 1 when the page keeps the key from the
// browser (the calculator took it), 0 when the browser acts on it.
EMSCRIPTEN_KEEPALIVE int vorendil_key(int down, const char* code, const char* key, int mods) {
    key_state.lock_mods.store(mods, std::memory_order_relaxed);
    note_modifier(code, down != 0);
    key_meaning m;
    if (down) {
        m = meaning_of_browser_key({code, key, mods});
        if (m.kind == key_meaning_kind::browser) return 0;
        pressed.press(code, m);
    } else if (!pressed.release(code, &m)) {
        return 0;
    }
    push_meaning(m, down != 0);
    wake_loop();
    return 1;
}

// The page lost the focus: every held key is let go.
EMSCRIPTEN_KEEPALIVE void vorendil_release_keys() {
    key_meaning m;
    while (pressed.take_any(&m)) push_meaning(m, false);
    for (auto* held : {&key_state.left_shift, &key_state.right_shift, &key_state.left_ctrl,
                       &key_state.right_ctrl, &key_state.left_alt, &key_state.right_alt})
        held->store(false, std::memory_order_relaxed);
    wake_loop();
}

// Pasted text (UTF-8). Returns 0 while an earlier paste is still being
// handed over: the page tries again.
EMSCRIPTEN_KEEPALIVE int vorendil_paste(const char* text) {
    if (pasted.filled.load(std::memory_order_acquire)) return 0;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(paste_bytes_max)) length = paste_bytes_max;
    std::memcpy(pasted.bytes, text, length);
    pasted.length = static_cast<int32_t>(length);
    pasted.filled.store(1, std::memory_order_release);
    wake_loop();
    return 1;
}

// Where the page watches for bands: the address of the band words.
EMSCRIPTEN_KEEPALIVE std::atomic<int32_t>* vorendil_band_words() {
    return band;
}

// The page has copied the band it was given.
EMSCRIPTEN_KEEPALIVE void vorendil_band_copied() {
    band_copied();
}

// A mouse event on the canvas (kind: 0 press, 1 move, 2 release; button as
// the page numbers it; the point and the canvas's shown size in CSS pixels;
// the page's clock in milliseconds). Returns 0 when the selection is
// unchanged, 1 when it is to be drawn again, 2 when it is also to be copied.
EMSCRIPTEN_KEEPALIVE int vorendil_pointer(int kind, int button, double x, double y, double width,
                                          double height, double now_ms) {
    if (kind < 0 || kind > 2) return 0;
    return static_cast<int>(
        selection.pointer(static_cast<page_pointer>(kind), button, x, y, width, height, now_ms));
}

// The selection's rectangles in frame pixels, inclusive: how many, and
// corner (0 x1, 1 y1, 2 x2, 3 y2) of the one at index.
EMSCRIPTEN_KEEPALIVE int vorendil_selection_rects() {
    return static_cast<int>(selection.rects().size());
}
EMSCRIPTEN_KEEPALIVE int vorendil_selection_rect(int index, int corner) {
    const std::vector<frame_rect> rects = selection.rects();
    if (index < 0 || static_cast<size_t>(index) >= rects.size()) return 0;
    const frame_rect& r = rects[static_cast<size_t>(index)];
    const int32_t corners[] = {r.x1, r.y1, r.x2, r.y2};
    return corner >= 0 && corner < 4 ? corners[corner] : 0;
}

// The selected text as UTF-8, valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* vorendil_selection_text() {
    static std::string text;
    text = selection.text();
    return text.c_str();
}

// The browser left full screen on its own (Escape, the user's gesture).
EMSCRIPTEN_KEEPALIVE void vorendil_fullscreen_left() {
    push_event(page_event::fullscreen_left);
    wake_loop();
}

} // extern "C"

// --- the front end -------------------------------------------------------------

void web_page_front_end::wake() {
    wake_loop();
}

bool web_page_front_end::input_waiting() {
    return events.head.load(std::memory_order_acquire) !=
           events.tail.load(std::memory_order_acquire);
}

key_state_reading web_page_front_end::read_lock_toggles() {
    const int32_t mods = key_state.lock_mods.load(std::memory_order_relaxed);
    key_state_reading k;
    k.caps_lock = (mods & browser_mods::caps_lock) != 0;
    k.num_lock = (mods & browser_mods::num_lock) != 0;
    k.scroll_lock = (mods & browser_mods::scroll_lock) != 0;
    return k;
}

key_state_reading web_page_front_end::read_key_state() {
    key_state_reading k = read_lock_toggles();
    k.left_shift = key_state.left_shift.load(std::memory_order_relaxed);
    k.right_shift = key_state.right_shift.load(std::memory_order_relaxed);
    k.left_ctrl = key_state.left_ctrl.load(std::memory_order_relaxed);
    k.right_ctrl = key_state.right_ctrl.load(std::memory_order_relaxed);
    k.left_alt = key_state.left_alt.load(std::memory_order_relaxed);
    k.right_alt = key_state.right_alt.load(std::memory_order_relaxed);
    return k;
}

box_answer web_page_front_end::message_box(const char* title, const char* text,
                                           box_buttons buttons) {
    // The screen behind the box is the program's, whatever it holds.
    release_first_screen();
    // -1 until the page's dialog is answered; then a box_answer value.
    std::atomic<int32_t> answer{-1};
    MAIN_THREAD_ASYNC_EM_ASM(
        {
            Module["vorendilPage"].showBox(
                UTF8ToString($0), UTF8ToString($1), $2 != 0, function(value) {
                    Atomics.store(HEAP32, $3 >> 2, value);
                    Atomics.notify(HEAP32, $3 >> 2);
                });
        },
        title ? title : "", text ? text : "", buttons == box_buttons::yes_no ? 1 : 0, &answer);
    for (;;) {
        const int32_t value = answer.load(std::memory_order_acquire);
        if (value != -1) return static_cast<box_answer>(value);
        emscripten_futex_wait(&answer, static_cast<uint32_t>(-1), 20);
        // A request to end the process while this thread waits here.
        platform_box_waiting();
    }
}

void web_page_front_end::cycle_full_screen() {
    cycle_screen_mode();
}

void web_page_front_end::before_exit(int code) {
    release_first_screen();
    MAIN_THREAD_ASYNC_EM_ASM({ Module["vorendilPage"].programEnded($0); }, code);
}

web_page_front_end& web_page() {
    static web_page_front_end page;
    return page;
}

void run_web_page() {
    platform_set_window_open(true);
    MAIN_THREAD_ASYNC_EM_ASM({ Module["vorendilPage"].programStarted(); });
    for (;;) {
        const uint32_t seen = loop_wake.load(std::memory_order_acquire);
        platform_main_thread_safe_point();
        take_events();
        paste_feed();
        present();
        // While a paste is being typed, the ring drains at the program's
        // pace: look again soon. Otherwise only a wake brings news.
        double timeout = paste_waiting() > 0 ? 10.0 : INFINITY;
        // A first screen kept from the page is let go by its deadline too.
        if (first_screen_hold.holding && first_screen_hold.deadline_ms > 0)
            timeout = std::min(timeout,
                               std::max(1.0, first_screen_hold.deadline_ms - emscripten_get_now()));
        emscripten_futex_wait(&loop_wake, seen, timeout);
    }
}
