// Frame production: the display page rendered into 32-bit pixel frames of a
// three-frame pool shared with presentation.
//
// produce_frame runs on the runtime main-loop thread; presentation takes
// frames on the main thread. A frame's pixels and size belong to whoever
// moved it last: frame production while it is rendering, and they are
// published to presentation by the release store of its state := ready.
//
// A frame's state and order number share one word, and every change that
// can be raced for (frame production overwriting an older ready frame,
// presentation showing or freeing one) is a compare-exchange against the
// state and order seen: a frame that was taken and published again in
// between carries a new order, so the exchange fails instead of acting on
// the newer frame. Two rules keep a pass from ever lacking a frame and from
// patching a frame onto a stale one:
// - presentation frees the frames older than the one it takes before it
//   marks that one shown, so at most one frame is shown at any moment;
// - frame production never takes the frame it published last: that frame
//   holds the picture the next frame is patched onto (saved_cells describe
//   it), and it is the one presentation takes next.
// With three frames, one shown and one published last, the third is always
// free or an older ready frame.
#pragma once

#include <atomic>
#include <cstdint>

enum : int32_t {
    frame_free = 1,
    frame_rendering = 2, // owned by frame production during a pass
    frame_ready = 3,     // complete, not yet taken
    frame_shown = 4,     // taken by presentation
};

// The word of a frame: its state in the low 8 bits, its order number above.
constexpr uint64_t frame_word(int32_t state, uint64_t order) {
    return order << 8 | static_cast<uint8_t>(state);
}
constexpr int32_t state_of_word(uint64_t word) {
    return static_cast<int32_t>(word & 0xFF);
}
constexpr uint64_t order_of_word(uint64_t word) {
    return word >> 8;
}

// What a text frame shows, as cells rather than pixels: for a front end that
// draws cells (a terminal), and the picture a frame's pixels hold, from which
// the next production patches it. Written with the pixels while the frame is
// rendering and handed over with them by the frame's state.
struct text_frame_cells {
    bool valid = false; // false: the frame shows no text page
    int32_t font = 0;   // the glyphs and cell size the pixels were drawn with
    int32_t columns = 0, rows = 0;
    uint16_t* cells = nullptr;                // columns x rows words, attribute * 256 + character
    int32_t cells_capacity = 0;               // words; only grows
    uint32_t palette[16] = {};                // 0xAARRGGBB of the colours the attributes name
    int32_t blink_phase = 0;                  // 1: blinking characters are hidden
    int32_t cursor_col = -1, cursor_row = -1; // 0-based cell of the cursor
    bool cursor_drawn = false;                // shown, and in its lit phase
    int32_t cursor_first_line = 0, cursor_line_count = 0; // pixel rows covered
    int32_t cell_height = 16;
};

// Text rows of a frame's picture that differ from another picture's. Rows
// from max_marked_rows on are marked together.
struct changed_rows {
    static constexpr int max_marked_rows = 256;
    uint64_t bits[max_marked_rows / 64] = {};
    bool beyond = false; // some row from max_marked_rows on
    void mark(int row) {
        if (row >= max_marked_rows)
            beyond = true;
        else if (row >= 0)
            bits[row / 64] |= uint64_t{1} << (row % 64);
    }
    void mark_all() {
        for (auto& b : bits) b = ~uint64_t{0};
        beyond = true;
    }
    bool marked(int row) const {
        return row >= max_marked_rows ? beyond : (bits[row / 64] >> (row % 64)) & 1;
    }
    bool any() const {
        uint64_t all = 0;
        for (uint64_t b : bits) all |= b;
        return all || beyond;
    }
    void add(const changed_rows& other) {
        for (int i = 0; i < max_marked_rows / 64; ++i) bits[i] |= other.bits[i];
        beyond |= other.beyond;
    }
};

// The rows of picture b that differ in their pixels from picture a (the
// cells, blinking cells across a blink phase change, the drawn cursor).
// Both must be text pictures of the same font, size and palette.
void rows_differing(const text_frame_cells& a, const text_frame_cells& b, changed_rows* out);

struct display_frame {
    // State and order number (given when the frame is taken for rendering; a
    // larger number is a newer frame), changed together.
    std::atomic<uint64_t> state_and_order{frame_word(frame_free, 0)};
    int32_t frame_state() const {
        return state_of_word(state_and_order.load(std::memory_order_acquire));
    }
    uint64_t order() const {
        return order_of_word(state_and_order.load(std::memory_order_acquire));
    }
    uint32_t* pixels = nullptr; // frame_width x frame_height words 0xAARRGGBB, rows from the top
    int32_t frame_width = 0, frame_height = 0;
    int32_t capacity = 0; // bytes in pixels; only grows
    text_frame_cells text;
    // The pixels show the text picture (false: cells only, or never drawn).
    bool pixels_held = false;
    // The rows that differ from the frame published before this one
    // (changes_since is that frame's order; 0: compare whole pictures).
    uint64_t changes_since = 0;
    changed_rows changes;
};

// The picture a presenter's copy of the frames holds (a texture), kept so
// that the next frame updates only the rows that differ from it.
struct presented_picture {
    text_frame_cells picture; // cells in a buffer of its own
    uint64_t order = 0;       // the frame it came from; 0: nothing held
};
// The rows of frame that a presenter holding held must take to show the
// frame, and held updated to the frame's picture: the rows the frame carries
// when held is the picture published before it, else the rows that differ
// between the two pictures; every row when the kind of picture differs or
// the frame has no pixels. Call with frames in the order they are taken.
void rows_to_present(presented_picture* held, const display_frame& frame, changed_rows* out);
// Releases the cells of held and forgets the picture (nothing held).
void forget_presented_picture(presented_picture* held);

constexpr int frame_pool_size = 3;

struct frame_production_record {
    display_frame frame_pool[frame_pool_size];
    // Frame production only (one producer at a time).
    uint64_t next_frame_order = 1;
    // Order of the frame frame production published last (0: none yet);
    // frame production never takes that frame for rendering.
    uint64_t last_published_order = 0;
    // Order of the most recent pass that took a frame, published or not;
    // presentation redraws when it changes.
    std::atomic<uint64_t> latest_frame_order{0};
    // Frames published so far (runtime main-loop thread only): tells the
    // caller of produce_frame whether the pass published one.
    std::atomic<uint64_t> published_frames{0};
    // The page's text_cells as last rendered (last_frame_valid, kept by the
    // screen, says whether they and the newest frame may be reused).
    uint8_t* saved_cells = nullptr;
    int32_t saved_cells_size = 1;
    uint32_t frame_palette[256] = {};
    int32_t last_blink_phase = 0, last_cursor_phase = 0;
    int32_t last_cursor_col = -1, last_cursor_row = -1;
    // The cursor's look in the last text frame: shown, and the pixel rows
    // its shape covers. A change redraws the cursor's cell at once.
    int32_t last_cursor_shown = 0;
    int32_t last_cursor_first = 0, last_cursor_count = 0;
    // The display_lock and last_frame_valid live in screen_state: the screen
    // changes them with the pages it rebuilds.
    // Work space: the cells of one text row that a pass redraws.
    void* row_cells = nullptr;
    int32_t row_cells_capacity = 0;
    // Set by a front end that shows cells only (a terminal): frames then
    // carry their text picture without pixels.
    std::atomic<bool> pixels_wanted{true};
};
extern frame_production_record frame_production;

// Every frame free with order 0, no buffer, sizes 0; the production state at
// its start values.
void init_frame_pool();

// The frame pool set up, before the threads start.
void init_display_state();

// One pass (no result, never raises a runtime error).
void produce_frame();

// false: the front end reads only the cells of the frames it takes, and
// production draws no pixels (frames carry their text picture alone); true
// (the start value): every text frame holds its pixels too. Any thread.
void set_frame_pixels_wanted(bool wanted);

// true (the start value): glyphs are drawn with the widest stores the
// processor offers; false: with the instructions every x86-64 (or other)
// processor has. The pixels are the same; tests hold both paths to that.
// Any thread.
void set_wide_glyph_stores(bool wanted);

// Where produce_frame reads frame_counter, which the runtime main-loop thread
// owns (service_state.frame_counter, in a layer above this one); start-up
// binds it before the threads start. Unbound, the counter reads as 0.
void bind_frame_counter(const std::atomic<uint32_t>* frame_counter);

// Pixel rows of a text cell fh rows high that the cursor covers, for the
// page's cursor_start_line and cursor_end_line (scan lines 0-31).
struct cursor_rows {
    int first; // top row drawn
    int count; // 0: no cursor
};
cursor_rows cursor_shape(int start_line, int end_line, int fh);

// Index of the frame a pass takes for rendering: the oldest ready frame
// other than the one published last, unless a free one exists (the free
// frame with the highest index wins); -1 when none qualifies. Reads the
// states as they are now.
int choose_frame_for_rendering();

// Test seam: called, when set, between the steps by which presentation and
// frame production change the pool, so that a test can widen the moment
// between two steps (a yield, a short sleep) and make an interleaving that
// is rare on its own common. Unset (null) outside tests.
enum class frame_pool_step {
    presentation_between_steps, // after choosing a frame, before changing the pool
    presentation_before_free,   // before freeing an older frame
    production_before_take,     // after choosing a frame, before taking it
};
extern std::atomic<void (*)(frame_pool_step)> frame_pool_step_hook;

// Presentation's choice (main thread). Takes the newest ready frame newer
// than the shown one: frees every older shown or ready frame, then marks the
// taken one shown. Returns the index of the frame to show (-1: nothing
// produced yet); *is_new tells whether it was just taken.
int take_frame_for_presentation(bool* is_new);
