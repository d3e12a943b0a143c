#include "frames/frames.h"

#include "base/handshake.h"
#include "base/statement_frame.h"
#include "screen/fonts.h"
#include "screen/screen.h"

#include <cstdlib>
#include <cstring>
#include <thread>

frame_production_record frame_production;
std::atomic<void (*)(frame_pool_step)> frame_pool_step_hook{nullptr};

namespace {

void pool_step(frame_pool_step step) {
    if (auto hook = frame_pool_step_hook.load(std::memory_order_relaxed)) hook(step);
}

const std::atomic<uint32_t>* frame_counter_source = nullptr;

// Words read in 64-bit pieces: the cells and palette entries are stored by the
// program thread as 16- and 32-bit relaxed atomics; reading them as relaxed
// 64-bit atomics sees each stored value whole or not at all, and lets the
// "nothing changed" pass cost a few hundred loads instead of thousands.
using alias_u64 = uint64_t __attribute__((may_alias));

uint64_t load_u64(const void* p) {
    return __atomic_load_n(static_cast<const alias_u64*>(p), __ATOMIC_RELAXED);
}

// True when the words at live (written by other threads as relaxed atomics of
// 16 or 32 bits) equal the plain copy at saved, both bytes long. Compared 64
// bytes a step, with one branch per step.
bool live_words_equal(const uint8_t* live, const uint8_t* saved, size_t bytes) {
    size_t i = 0;
    if (reinterpret_cast<uintptr_t>(live) % 8 == 0) {
        for (; i + 64 <= bytes; i += 64) {
            uint64_t differ = 0;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                uint64_t saved_word;
                std::memcpy(&saved_word, saved + i + 8 * k, 8);
                differ |= load_u64(live + i + 8 * k) ^ saved_word;
            }
            if (differ) return false;
        }
        for (; i + 8 <= bytes; i += 8) {
            uint64_t saved_word;
            std::memcpy(&saved_word, saved + i, 8);
            if (load_u64(live + i) != saved_word) return false;
        }
    }
    for (; i < bytes; ++i)
        if (std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(live + i))
                .load(std::memory_order_relaxed) != saved[i])
            return false;
    return true;
}

// Copies count cells written by the program thread as relaxed 16-bit
// atomics, four at a time once live is aligned for 64-bit loads.
void copy_live_cells(const uint16_t* live, uint16_t* saved, size_t count) {
    auto cell = [&](size_t i) {
        return std::atomic_ref<uint16_t>(*const_cast<uint16_t*>(live + i))
            .load(std::memory_order_relaxed);
    };
    size_t i = 0;
    for (; i < count && reinterpret_cast<uintptr_t>(live + i) % 8 != 0; ++i) saved[i] = cell(i);
    for (; i + 4 <= count; i += 4) {
        const uint64_t four = load_u64(live + i);
        std::memcpy(saved + i, &four, 8);
    }
    for (; i < count; ++i) saved[i] = cell(i);
}

bool page_cells_equal(const uint8_t* page, const uint16_t* saved, size_t count) {
    return live_words_equal(page, reinterpret_cast<const uint8_t*>(saved), count * 2);
}

bool palette_equal(const uint32_t* palette, const uint32_t* saved, int entries) {
    return live_words_equal(reinterpret_cast<const uint8_t*>(palette),
                            reinterpret_cast<const uint8_t*>(saved),
                            static_cast<size_t>(entries) * 4);
}

void copy_palette(const uint32_t* palette, uint32_t* dest, int entries) {
    for (int i = 0; i < entries; ++i) dest[i] = load_palette_entry(palette, i);
}

uint32_t frame_counter_now() {
    return frame_counter_source ? frame_counter_source->load(std::memory_order_relaxed) : 0;
}

// Makes frame hold bytes; false when the memory is not there.
bool reserve_pixels(display_frame& frame, int64_t bytes) {
    if (frame.capacity >= bytes) return true;
    std::free(frame.pixels);
    frame.pixels = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(bytes)));
    frame.capacity = frame.pixels ? static_cast<int32_t>(bytes) : 0;
    return frame.pixels != nullptr;
}

// The choice of choose_frame_for_rendering among frame words read once.
int choose_among(const uint64_t (&words)[frame_pool_size], uint64_t last_published) {
    int choice = -1;
    uint64_t choice_order = 0;
    for (int i = 0; i < frame_pool_size; ++i) {
        if (state_of_word(words[i]) != frame_ready) continue;
        uint64_t order = order_of_word(words[i]);
        if (last_published != 0 && order == last_published) continue;
        if (choice < 0 || order < choice_order) choice = i, choice_order = order;
    }
    for (int i = 0; i < frame_pool_size; ++i)
        if (state_of_word(words[i]) == frame_free) choice = i;
    return choice;
}

void read_frame_words(uint64_t (&words)[frame_pool_size]) {
    for (int i = 0; i < frame_pool_size; ++i)
        words[i] = frame_production.frame_pool[i].state_and_order.load(std::memory_order_acquire);
}

// Which glyph rows a built-in font uses and whether each glyph byte is
// doubled horizontally.
struct glyph_source {
    const uint8_t* table; // nullptr: no built-in glyphs
    int bytes_per_glyph;
    int first_row;
    bool doubled;
};

glyph_source glyphs_for_font(int32_t font) {
    switch (font) {
    case 8: return {glyphs_8x8, glyph_8x8_bytes, 0, false};
    case 9: return {glyphs_8x8, glyph_8x8_bytes, 0, true};
    case 14: return {glyphs_8x16, glyph_8x16_bytes, 1, false};
    case 15: return {glyphs_8x16, glyph_8x16_bytes, 1, true};
    case 16: return {glyphs_8x16, glyph_8x16_bytes, 0, false};
    case 17: return {glyphs_8x16, glyph_8x16_bytes, 0, true};
    default: return {nullptr, 0, 0, false};
    }
}

struct drawn_cell;

struct text_pass {
    const image_record* page;
    glyph_source glyphs;
    int fw, fh;
    uint32_t* pixels;
    int frame_width;
    int blink_phase, cursor_phase;
    int cx, cy;
    cursor_rows cursor;
    bool cursor_shown;
    // Draws a text row's prepared cells (null: the font has no glyphs, and
    // the cells show their background).
    void (*draw_glyphs)(uint32_t* text_row, size_t frame_width, const drawn_cell* cells, int count);
};

// Glyph rows packed to one bit per pixel (bit x set: pixel x is foreground),
// and for every packed row the 8 pixel masks. The glyph tables are filled at
// start-up and only read afterwards, so they are packed once, on first use.
typedef uint32_t v4u __attribute__((vector_size(16)));

struct packed_glyphs_record {
    bool ready = false;
    uint8_t rows_8x8[256 * 8];
    uint8_t rows_8x16[256 * 16];
    v4u masks[256][2];         // pixel x of row bits b: lane x % 4 of masks[b][x / 4]
    v4u masks_doubled[256][4]; // the same with every pixel twice
};
packed_glyphs_record packed_glyphs;

void pack_glyphs() {
    auto pack = [](const uint8_t* from, uint8_t* to, int rows) {
        for (int i = 0; i < 256 * rows; ++i) {
            uint8_t bits = 0;
            for (int x = 0; x < 8; ++x)
                bits = static_cast<uint8_t>(bits | (from[i * 8 + x] != 0) << x);
            to[i] = bits;
        }
    };
    pack(glyphs_8x8, packed_glyphs.rows_8x8, 8);
    pack(glyphs_8x16, packed_glyphs.rows_8x16, 16);
    for (int b = 0; b < 256; ++b) {
        for (int x = 0; x < 8; ++x) packed_glyphs.masks[b][x / 4][x % 4] = (b >> x) & 1 ? ~0u : 0;
        for (int x = 0; x < 16; ++x)
            packed_glyphs.masks_doubled[b][x / 4][x % 4] = (b >> (x / 2)) & 1 ? ~0u : 0;
    }
    packed_glyphs.ready = true;
}

// The two colours of every attribute in a blink phase: background, and
// foreground XOR background (a blinking character's foreground is its
// background in the hidden phase). Rebuilt when the palette or the phase
// they were made for changes; frame production only.
struct attribute_colours_record {
    bool valid = false;
    int blink_phase = 0;
    uint32_t bg[256], diff[256];
};
attribute_colours_record attribute_colours;

void make_attribute_colours(int blink_phase) {
    auto& ac = attribute_colours;
    if (ac.valid && ac.blink_phase == blink_phase) return;
    const uint32_t* palette = frame_production.frame_palette;
    for (int a = 0; a < 256; ++a) {
        int fg_index = a & 0x0F, bg_index = (a >> 4) & 7;
        if ((a >> 7) && blink_phase == 1) fg_index = bg_index;
        ac.bg[a] = palette[bg_index];
        ac.diff[a] = palette[fg_index] ^ palette[bg_index];
    }
    ac.valid = true;
    ac.blink_phase = blink_phase;
}

// One cell of a text row that the pass redraws.
struct drawn_cell {
    int x;
    uint32_t bg, diff;   // background, and foreground XOR background
    const uint8_t* rows; // packed glyph rows from the font's first row; null: no glyph
    uint8_t attribute;
};

// Where a pass finds the packed rows of a glyph: glyph c's rows start at
// base + c * stride (no base: the font has no built-in glyphs).
struct glyph_rows {
    const uint8_t* base;
    size_t stride;
};

glyph_rows glyph_rows_of(const glyph_source& glyphs) {
    if (!glyphs.table) return {nullptr, 0};
    if (glyphs.bytes_per_glyph == glyph_8x8_bytes)
        return {packed_glyphs.rows_8x8 + glyphs.first_row, 8};
    return {packed_glyphs.rows_8x16 + glyphs.first_row, 16};
}

// The attribute colours must be made for the pass's blink phase.
drawn_cell prepare_cell(const glyph_rows& g, int x, uint16_t word) {
    const uint8_t c = static_cast<uint8_t>(word & 0xFF), a = static_cast<uint8_t>(word >> 8);
    return {x, attribute_colours.bg[a], attribute_colours.diff[a],
            g.base ? g.base + c * g.stride : nullptr, a};
}

// Draws FH pixel rows of one cell from its packed glyph rows, four pixels a
// store: background XOR (difference AND the row's pixel mask). The glyph rows
// are read into locals before the first store (a pixel store could otherwise
// alias them and force a reload for every row); with FH a constant the rows
// unroll into straight stores.
template <size_t FH, bool Doubled>
inline void draw_glyph_cell(uint32_t* out, size_t frame_width, const uint8_t* rows, uint32_t bg,
                            uint32_t diff) {
    uint8_t g[FH];
    std::memcpy(g, rows, sizeof g);
    const v4u bgv = {bg, bg, bg, bg}, dv = {diff, diff, diff, diff};
#pragma GCC unroll 16
    for (size_t r = 0; r < FH; ++r) {
        uint32_t* line = out + r * frame_width;
        if constexpr (Doubled) {
            const v4u* m = packed_glyphs.masks_doubled[g[r]];
            const v4u a = bgv ^ (dv & m[0]), b = bgv ^ (dv & m[1]), c = bgv ^ (dv & m[2]),
                      d = bgv ^ (dv & m[3]);
            std::memcpy(line, &a, 16);
            std::memcpy(line + 4, &b, 16);
            std::memcpy(line + 8, &c, 16);
            std::memcpy(line + 12, &d, 16);
        } else {
            const v4u* m = packed_glyphs.masks[g[r]];
            const v4u lo = bgv ^ (dv & m[0]), hi = bgv ^ (dv & m[1]);
            std::memcpy(line, &lo, 16);
            std::memcpy(line + 4, &hi, 16);
        }
    }
}

template <size_t FH, bool Doubled>
void draw_glyph_cells(uint32_t* text_row, size_t frame_width, const drawn_cell* cells, int count) {
    constexpr size_t fw = Doubled ? 16 : 8;
    for (int k = 0; k < count; ++k)
        draw_glyph_cell<FH, Doubled>(text_row + static_cast<size_t>(cells[k].x) * fw, frame_width,
                                     cells[k].rows, cells[k].bg, cells[k].diff);
}

using glyph_cells_drawer = void (*)(uint32_t* text_row, size_t frame_width, const drawn_cell* cells,
                                    int count);

#if defined(__x86_64__) && defined(__GNUC__)
// The same cells eight pixels a store, for processors with AVX2: the glyph
// loop is bound by its stores, and halving them makes a whole render about a
// sixth cheaper. A row's eight masks are its table entry's two halves read as
// one.
typedef uint32_t v8u __attribute__((vector_size(32)));

template <size_t FH, bool Doubled>
__attribute__((target("avx2"))) void draw_glyph_cells_wide(uint32_t* text_row, size_t frame_width,
                                                           const drawn_cell* cells, int count) {
    constexpr size_t fw = Doubled ? 16 : 8;
    for (int k = 0; k < count; ++k) {
        uint32_t* out = text_row + static_cast<size_t>(cells[k].x) * fw;
        uint8_t g[FH];
        std::memcpy(g, cells[k].rows, sizeof g);
        const uint32_t bg = cells[k].bg, diff = cells[k].diff;
        const v8u bgv = {bg, bg, bg, bg, bg, bg, bg, bg};
        const v8u dv = {diff, diff, diff, diff, diff, diff, diff, diff};
#pragma GCC unroll 16
        for (size_t r = 0; r < FH; ++r) {
            uint32_t* line = out + r * frame_width;
            if constexpr (Doubled) {
                v8u lo, hi;
                std::memcpy(&lo, packed_glyphs.masks_doubled[g[r]], 32);
                std::memcpy(&hi, packed_glyphs.masks_doubled[g[r]] + 2, 32);
                lo = bgv ^ (dv & lo);
                hi = bgv ^ (dv & hi);
                std::memcpy(line, &lo, 32);
                std::memcpy(line + 8, &hi, 32);
            } else {
                v8u m;
                std::memcpy(&m, packed_glyphs.masks[g[r]], 32);
                m = bgv ^ (dv & m);
                std::memcpy(line, &m, 32);
            }
        }
    }
}

bool processor_has_wide_stores() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

template <size_t FH, bool Doubled> glyph_cells_drawer drawer_for(bool wide) {
    return wide && processor_has_wide_stores() ? draw_glyph_cells_wide<FH, Doubled>
                                               : draw_glyph_cells<FH, Doubled>;
}
#else
template <size_t FH, bool Doubled> glyph_cells_drawer drawer_for(bool) {
    return draw_glyph_cells<FH, Doubled>;
}
#endif

std::atomic<bool> wide_stores_wanted{true};

// The glyph drawer of a built-in font's cell size (null: any other font,
// whose cells show their background).
glyph_cells_drawer glyph_drawer(const glyph_source& glyphs, int fh) {
    if (!glyphs.table) return nullptr;
    const bool wide = wide_stores_wanted.load(std::memory_order_relaxed);
    switch (fh * 2 + (glyphs.doubled ? 1 : 0)) {
    case 16: return drawer_for<8, false>(wide);
    case 17: return drawer_for<8, true>(wide);
    case 28: return drawer_for<14, false>(wide);
    case 29: return drawer_for<14, true>(wide);
    case 32: return drawer_for<16, false>(wide);
    case 33: return drawer_for<16, true>(wide);
    default: return nullptr;
    }
}

// Draws the prepared cells of text row y, then the cursor when it is on one.
void render_row(const text_pass& p, int y, const drawn_cell* cells, int count) {
    const int fw = p.fw, fh = p.fh;
    const size_t frame_width = static_cast<size_t>(p.frame_width);
    uint32_t* text_row = p.pixels + static_cast<size_t>(y * fh) * frame_width;
    if (p.draw_glyphs) {
        p.draw_glyphs(text_row, frame_width, cells, count);
    } else {
        for (int k = 0; k < count; ++k) {
            uint32_t* out = text_row + static_cast<size_t>(cells[k].x * fw);
            for (int r = 0; r < fh; ++r, out += frame_width)
                for (int px = 0; px < fw; ++px) out[px] = cells[k].bg;
        }
    }
    if (!p.cursor_shown || p.cursor_phase != 1 || y != p.cy || p.cursor.count == 0) return;
    for (int k = 0; k < count; ++k) {
        if (cells[k].x != p.cx) continue;
        uint32_t* line = p.pixels + static_cast<size_t>(y * p.fh + p.cursor.first) * frame_width +
                         static_cast<size_t>(p.cx * p.fw);
        for (int r = 0; r < p.cursor.count; ++r, line += p.frame_width)
            for (int px = 0; px < p.fw; ++px)
                line[px] = frame_production.frame_palette[cells[k].attribute & 0x0F];
    }
}

enum class outcome { publish, nothing_new };

bool same_cursor_look(const text_frame_cells& a, const text_frame_cells& b) {
    if (a.cursor_drawn != b.cursor_drawn) return false;
    return !a.cursor_drawn || (a.cursor_col == b.cursor_col && a.cursor_row == b.cursor_row &&
                               a.cursor_first_line == b.cursor_first_line &&
                               a.cursor_line_count == b.cursor_line_count);
}

bool same_kind_of_picture(const text_frame_cells& a, const text_frame_cells& b) {
    return a.valid && b.valid && a.font == b.font && a.columns == b.columns && a.rows == b.rows &&
           std::memcmp(a.palette, b.palette, sizeof a.palette) == 0;
}

bool row_has_blink(const uint16_t* row, int width) {
    uint16_t any = 0;
    for (int x = 0; x < width; ++x) any |= row[x];
    return (any & 0x8000) != 0;
}

// Makes frame's text picture hold count cells; false when the memory is not
// there.
bool reserve_cells(text_frame_cells& t, int32_t count) {
    if (t.cells_capacity >= count) return true;
    std::free(t.cells);
    t.cells = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(count ? count : 1) * 2));
    t.cells_capacity = t.cells ? count : 0;
    return t.cells != nullptr;
}

outcome render_text_page(const image_record* page, display_frame& frame) {
    auto& fp = frame_production;
    int32_t font = page->font;
    int fw = font_width_of(font), fh = font_height_of(font);
    int width = page->width, height = page->height;
    size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    int reuse = screen_state.last_frame_valid.load(std::memory_order_acquire);

    if (static_cast<int64_t>(cells) * 2 != fp.saved_cells_size) {
        std::free(fp.saved_cells);
        fp.saved_cells = static_cast<uint8_t*>(std::calloc(cells ? cells : 1, 2));
        fp.saved_cells_size = static_cast<int32_t>(cells * 2);
        reuse = 0;
    }
    auto* saved = reinterpret_cast<uint16_t*>(fp.saved_cells);

    if (!reuse) {
        copy_palette(page->palette, fp.frame_palette, 256);
        attribute_colours.valid = false;
    } else if (!palette_equal(page->palette, fp.frame_palette, 256)) {
        copy_palette(page->palette, fp.frame_palette, 256);
        attribute_colours.valid = false;
        reuse = 0;
    }
    // The whole page first (the common pass finds nothing new), then rows: a
    // row equal to the one last rendered costs one comparison.
    changed_rows changes;
    const auto* words = reinterpret_cast<const uint16_t*>(page->buffer);
    const bool cells_same = reuse && page_cells_equal(page->buffer, saved, cells);
    for (int y = 0; y < height && !cells_same; ++y) {
        const size_t first = static_cast<size_t>(y * width);
        if (reuse &&
            page_cells_equal(page->buffer + first * 2, saved + first, static_cast<size_t>(width)))
            continue;
        changes.mark(y);
        copy_live_cells(words + first, saved + first, static_cast<size_t>(width));
    }

    uint32_t counter = frame_counter_now();
    int blink_phase = (counter >> 3) & 1;
    int cursor_phase = blink_phase;

    int cx = page->cursor_col.load() - 1, cy = page->cursor_row.load() - 1;
    if (page->cursor_held.load() == 2 && cy < height - 1) cx = 0, cy = page->cursor_row.load();
    const cursor_rows shape =
        cursor_shape(page->cursor_start_line.load(), page->cursor_end_line.load(), fh);
    const int32_t cursor_shown = page->cursor_shown.load() != 0;

    const bool blink_changed = blink_phase != fp.last_blink_phase;
    const bool cursor_moved = cx != fp.last_cursor_col || cy != fp.last_cursor_row;
    const bool cursor_changed = cursor_moved || cursor_phase != fp.last_cursor_phase ||
                                cursor_shown != fp.last_cursor_shown ||
                                shape.first != fp.last_cursor_first ||
                                shape.count != fp.last_cursor_count;
    if (reuse && !changes.any() && !blink_changed && !cursor_changed) return outcome::nothing_new;

    // The picture this frame is to hold.
    text_frame_cells now;
    now.valid = true;
    now.font = font;
    now.columns = width;
    now.rows = height;
    now.cells = saved;
    std::memcpy(now.palette, fp.frame_palette, sizeof now.palette);
    now.blink_phase = blink_phase;
    now.cursor_col = cx;
    now.cursor_row = cy;
    now.cursor_drawn = cursor_shown && cursor_phase == 1 && shape.count > 0;
    now.cursor_first_line = shape.first;
    now.cursor_line_count = shape.count;
    now.cell_height = fh;

    // What changed since the frame published last travels with the frame.
    if (!reuse) {
        changes.mark_all();
    } else {
        if (blink_changed)
            for (int y = 0; y < height; ++y)
                if (!changes.marked(y) &&
                    row_has_blink(saved + static_cast<size_t>(y * width), width))
                    changes.mark(y);
        const bool was_drawn =
            fp.last_cursor_shown && fp.last_cursor_phase == 1 && fp.last_cursor_count > 0;
        if (was_drawn != now.cursor_drawn || (now.cursor_drawn && cursor_changed)) {
            if (was_drawn) changes.mark(fp.last_cursor_row);
            if (now.cursor_drawn) changes.mark(cy);
        }
    }

    fp.last_blink_phase = blink_phase;
    fp.last_cursor_phase = cursor_phase;
    fp.last_cursor_col = cx;
    fp.last_cursor_row = cy;
    fp.last_cursor_shown = cursor_shown;
    fp.last_cursor_first = shape.first;
    fp.last_cursor_count = shape.count;
    screen_state.last_frame_valid.store(1, std::memory_order_release);

    text_frame_cells& held = frame.text;
    frame.changes = changes;
    frame.changes_since = reuse ? fp.last_published_order : 0;
    frame.frame_width = fw * width;
    frame.frame_height = fh * height;
    // The rows the frame's own pixels need: against the picture it holds.
    const bool patch = reuse && frame.pixels_held && same_kind_of_picture(held, now);
    changed_rows to_draw;
    if (patch)
        rows_differing(held, now, &to_draw);
    else
        to_draw.mark_all();

    if (!reserve_cells(held, static_cast<int32_t>(cells))) {
        held.valid = false;
        frame.pixels_held = false;
        screen_state.last_frame_valid.store(0, std::memory_order_release);
        return outcome::nothing_new;
    }
    const text_frame_cells old = held; // its cells are overwritten below, row by row
    const bool pixels = fp.pixels_wanted.load(std::memory_order_relaxed);
    bool drawn = false;
    if (pixels &&
        reserve_pixels(frame, static_cast<int64_t>(frame.frame_width) * frame.frame_height * 4)) {
        if (!packed_glyphs.ready) pack_glyphs();
        const glyph_source glyphs = glyphs_for_font(font);
        text_pass p{page,
                    glyphs,
                    fw,
                    fh,
                    frame.pixels,
                    frame.frame_width,
                    blink_phase,
                    cursor_phase,
                    cx,
                    cy,
                    shape,
                    cursor_shown != 0,
                    glyph_drawer(glyphs, fh)};
        if (fp.row_cells_capacity < width) {
            std::free(fp.row_cells);
            fp.row_cells = std::malloc(sizeof(drawn_cell) * static_cast<size_t>(width));
            fp.row_cells_capacity = fp.row_cells ? width : 0;
        }
        auto* row_cells = static_cast<drawn_cell*>(fp.row_cells);
        if (row_cells) {
            const bool old_blink = patch && old.blink_phase != blink_phase;
            const bool cursor_look_differs = !patch || !same_cursor_look(old, now);
            const glyph_rows g = glyph_rows_of(p.glyphs);
            make_attribute_colours(blink_phase);
            for (int y = 0; y < height; ++y) {
                if (!to_draw.marked(y)) continue;
                const size_t first = static_cast<size_t>(y * width);
                const uint16_t* row = saved + first;
                int count = 0;
                if (!patch) {
                    for (int x = 0; x < width; ++x) row_cells[x] = prepare_cell(g, x, row[x]);
                    count = width;
                }
                for (int x = 0; patch && x < width; ++x) {
                    const uint16_t w = row[x];
                    const bool draw =
                        w != old.cells[first + static_cast<size_t>(x)] ||
                        ((w & 0x8000) && old_blink) ||
                        (cursor_look_differs &&
                         ((now.cursor_drawn && x == cx && y == cy) ||
                          (old.cursor_drawn && x == old.cursor_col && y == old.cursor_row)));
                    if (draw) row_cells[count++] = prepare_cell(g, x, w);
                }
                if (count) render_row(p, y, row_cells, count);
            }
            drawn = true;
        }
    }
    // The picture the frame holds from now on.
    uint16_t* cells_of_frame = held.cells;
    const int32_t capacity = held.cells_capacity;
    held = now;
    held.cells = cells_of_frame;
    held.cells_capacity = capacity;
    if (patch && drawn) {
        for (int y = 0; y < height; ++y)
            if (to_draw.marked(y))
                std::memcpy(held.cells + static_cast<size_t>(y * width),
                            saved + static_cast<size_t>(y * width), static_cast<size_t>(width) * 2);
    } else {
        std::memcpy(held.cells, saved, cells * 2);
    }
    frame.pixels_held = drawn;
    return outcome::publish;
}

// Answers a pending screen change. The exchange only runs when a request is
// seen, so a pass without one costs a load.
void grant_display_lock() {
    int32_t requested = handshake::requested;
    if (screen_state.display_lock.load(std::memory_order_acquire) == handshake::requested &&
        screen_state.display_lock.compare_exchange_strong(requested, handshake::granted,
                                                          std::memory_order_acq_rel))
        std::this_thread::yield();
}

// Takes a frame for rendering and gives it the next order number; -1 after
// the alert.
int take_frame_for_rendering() {
    auto& fp = frame_production;
    // The frames are read one after the other, not at one instant: a scan
    // that overlaps a change by presentation may see no frame to take even
    // though every instant has one. Reading again settles it.
    constexpr int scans = 100;
    for (int scan = 0;; ++scan) {
        uint64_t words[frame_pool_size];
        read_frame_words(words);
        int index = choose_among(words, fp.last_published_order);
        if (index < 0) {
            if (scan + 1 < scans) {
                std::this_thread::yield();
                continue;
            }
            show_alert("Software frame buffer: Failed to find available frame");
            return -1;
        }
        pool_step(frame_pool_step::production_before_take);
        // Presentation never moves a free frame, but may show or free a
        // ready one at the same moment: only one of us may win it.
        uint64_t seen = words[index];
        if (fp.frame_pool[index].state_and_order.compare_exchange_strong(
                seen, frame_word(frame_rendering, fp.next_frame_order),
                std::memory_order_acq_rel)) {
            ++fp.next_frame_order;
            return index;
        }
    }
}

} // namespace

cursor_rows cursor_shape(int start, int end, int fh) {
    int anchor = fh == 16 ? 14 : fh - 1;
    auto none = cursor_rows{0, 0};
    auto bottom_anchored = [&](int n) {
        int first = anchor - n + 1;
        if (first < 0) first = 0;
        return cursor_rows{first, anchor - first + 1};
    };
    auto to_bottom = [&](int first) { return first < fh ? cursor_rows{first, fh - first} : none; };
    auto rows = [&](int first, int last) {
        if (first >= fh) return none;
        if (last > fh - 1) last = fh - 1;
        return cursor_rows{first, last - first + 1};
    };
    int s = start, e = end;
    if (e == 0 && s != 0) return none;
    if (e == 0 && s == 0) return rows(0, 0);
    if (e < s) return to_bottom(e);
    if (e == s && s <= 3) return rows(s, s);
    if (e == s) return bottom_anchored(1);
    if (s <= 1 && e <= 3) return rows(s, e);
    if (s <= 1) return to_bottom(s);
    if (s == 2 && e == 3) return rows(2, 3);
    if (s == 2 && e == 4) return bottom_anchored(3);
    if (s == 2) return to_bottom(2);
    if (e == s + 1) return bottom_anchored(2);
    if (e == s + 2) return bottom_anchored(3);
    return cursor_rows{fh - fh / 2, fh / 2};
}

void rows_differing(const text_frame_cells& a, const text_frame_cells& b, changed_rows* out) {
    *out = changed_rows{};
    if (!same_kind_of_picture(a, b) || !a.cells || !b.cells) {
        out->mark_all();
        return;
    }
    const int width = b.columns;
    const bool blink_changed = a.blink_phase != b.blink_phase;
    for (int y = 0; y < b.rows; ++y) {
        const size_t first = static_cast<size_t>(y * width);
        if (std::memcmp(a.cells + first, b.cells + first, static_cast<size_t>(width) * 2) != 0 ||
            (blink_changed && row_has_blink(b.cells + first, width)))
            out->mark(y);
    }
    if (!same_cursor_look(a, b)) {
        if (a.cursor_drawn) out->mark(a.cursor_row);
        if (b.cursor_drawn) out->mark(b.cursor_row);
    }
}

void rows_to_present(presented_picture* held, const display_frame& frame, changed_rows* out) {
    const text_frame_cells& now = frame.text;
    text_frame_cells& kept = held->picture;
    *out = changed_rows{};
    if (!frame.pixels_held || !now.valid || !now.cells) {
        out->mark_all();
        forget_presented_picture(held);
        return;
    }
    if (held->order == 0 || !same_kind_of_picture(kept, now))
        out->mark_all();
    else if (frame.changes_since != 0 && frame.changes_since == held->order)
        *out = frame.changes;
    else
        rows_differing(kept, now, out);
    const int32_t count = now.columns * now.rows;
    if (!reserve_cells(kept, count)) {
        forget_presented_picture(held);
        return;
    }
    uint16_t* cells = kept.cells;
    const int32_t capacity = kept.cells_capacity;
    kept = now;
    kept.cells = cells;
    kept.cells_capacity = capacity;
    std::memcpy(kept.cells, now.cells, static_cast<size_t>(count) * 2);
    held->order = frame.order();
}

void forget_presented_picture(presented_picture* held) {
    std::free(held->picture.cells);
    held->picture = text_frame_cells{};
    held->order = 0;
}

void set_wide_glyph_stores(bool wanted) {
    wide_stores_wanted.store(wanted, std::memory_order_relaxed);
}

void set_frame_pixels_wanted(bool wanted) {
    frame_production.pixels_wanted.store(wanted, std::memory_order_relaxed);
}

void init_frame_pool() {
    auto& fp = frame_production;
    for (auto& f : fp.frame_pool) {
        std::free(f.pixels);
        f.pixels = nullptr;
        f.frame_width = f.frame_height = f.capacity = 0;
        std::free(f.text.cells);
        f.text = text_frame_cells{};
        f.pixels_held = false;
        f.changes_since = 0;
        f.changes = changed_rows{};
        f.state_and_order.store(frame_word(frame_free, 0), std::memory_order_release);
    }
    fp.next_frame_order = 1;
    fp.last_published_order = 0;
    fp.latest_frame_order.store(0, std::memory_order_release);
    std::free(fp.saved_cells);
    fp.saved_cells = static_cast<uint8_t*>(std::calloc(1, 1));
    fp.saved_cells_size = 1;
    std::memset(fp.frame_palette, 0, sizeof fp.frame_palette);
    attribute_colours.valid = false;
    fp.last_blink_phase = fp.last_cursor_phase = 0;
    fp.last_cursor_col = fp.last_cursor_row = -1;
    fp.last_cursor_shown = fp.last_cursor_first = fp.last_cursor_count = 0;
}

void bind_frame_counter(const std::atomic<uint32_t>* frame_counter) {
    frame_counter_source = frame_counter;
}

int choose_frame_for_rendering() {
    uint64_t words[frame_pool_size];
    read_frame_words(words);
    return choose_among(words, frame_production.last_published_order);
}

void produce_frame() {
    auto& fp = frame_production;
    grant_display_lock();
    if (screen_state.display_lock.load(std::memory_order_acquire) != handshake::free) {
        grant_display_lock();
        return;
    }
    int index = take_frame_for_rendering();
    if (index < 0) return;
    display_frame& frame = fp.frame_pool[index];
    const uint64_t order = order_of_word(frame.state_and_order.load(std::memory_order_relaxed));

    outcome result = outcome::nothing_new;
    // Only text pages are rendered: a graphics page keeps the last frame shown.
    image_record* page = display_page_record();
    if (page && page->screen_mode == 0) result = render_text_page(page, frame);
    if (result == outcome::publish) {
        screen_state.last_frame_valid.store(1, std::memory_order_release);
        fp.last_published_order = order;
        frame.state_and_order.store(frame_word(frame_ready, order), std::memory_order_release);
        fp.latest_frame_order.store(order, std::memory_order_release);
        fp.published_frames.fetch_add(1, std::memory_order_relaxed);
    } else {
        fp.latest_frame_order.store(order, std::memory_order_release);
        frame.state_and_order.store(frame_word(frame_free, order), std::memory_order_release);
    }
    grant_display_lock();
}

int take_frame_for_presentation(bool* is_new) {
    auto& pool = frame_production.frame_pool;
    *is_new = false;
    // The shown frame as first seen: nothing older than it is ever shown,
    // also after it has been freed on the way to a newer one.
    int shown = -1;
    uint64_t shown_order = 0;
    for (bool first = true;; first = false) {
        uint64_t words[frame_pool_size];
        read_frame_words(words);
        if (first)
            for (int i = 0; i < frame_pool_size; ++i)
                if (state_of_word(words[i]) == frame_shown &&
                    (shown < 0 || order_of_word(words[i]) > shown_order))
                    shown = i, shown_order = order_of_word(words[i]);
        int best = -1;
        uint64_t best_order = shown_order;
        for (int i = 0; i < frame_pool_size; ++i) {
            if (state_of_word(words[i]) != frame_ready) continue;
            uint64_t order = order_of_word(words[i]);
            if (order > best_order) best = i, best_order = order;
        }
        if (best < 0) return first ? shown : -1;
        pool_step(frame_pool_step::presentation_between_steps);
        // Older frames first, so that at most one frame is ever shown. One
        // that frame production took meanwhile has a new word and stays.
        for (int i = 0; i < frame_pool_size; ++i) {
            if (i == best) continue;
            uint64_t word = words[i];
            int32_t state = state_of_word(word);
            if ((state != frame_shown && state != frame_ready) || order_of_word(word) >= best_order)
                continue;
            pool_step(frame_pool_step::presentation_before_free);
            pool[i].state_and_order.compare_exchange_strong(
                word, frame_word(frame_free, order_of_word(word)), std::memory_order_acq_rel);
        }
        uint64_t ready = words[best];
        if (pool[best].state_and_order.compare_exchange_strong(
                ready, frame_word(frame_shown, best_order), std::memory_order_acq_rel)) {
            *is_new = true;
            return best;
        }
        // Frame production took it back for rendering, which it does only
        // once it has published a newer one: that one is taken next.
    }
}

void init_display_state() {
    init_frame_pool();
}
