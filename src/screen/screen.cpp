/*
 * Keeps the table of image records and builds the screen out of them: slots are allocated and
 * released here, buffers and palettes are attached, and set_screen_mode groups records into
 * numbered pages and selects those for writing, reading and display. init_image_table has to run
 * first, since it allocates the tables the rest works on. Ownership of a buffer or palette is a
 * flag in the record, which lets pages share one palette or lie in emulated memory. Frame
 * production reads the same records, so a rebuild takes display_lock while that thread runs, and
 * cells and selections are stored as atomics.
 */
#include "screen/screen.h"

#include "base/statement_frame.h"
#include "platform/platform.h"
#include "screen/fonts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

screen_state_record screen_state;

namespace {

// Counts buffers and palettes obtained through screen_malloc and screen_calloc; the tables of
// ensure_storage are not included. It is a plain integer, so these functions belong to one thread.
int64_t live_allocations = 0;

void* counted_calloc(size_t count, size_t size) {
    return screen_calloc(count, size);
}
void* counted_malloc(size_t size) {
    return screen_malloc(size);
}
void counted_free(void* p) {
    screen_free(p);
}

image_table_record& table() {
    return screen_state.image_table;
}

// The first chunk of 4096 records, a 4096-entry free-slot stack and a
// one-entry page table, allocated by the first init_image_table.
bool ensure_storage() {
    auto& t = table();
    // Each part is tested on its own, so a repeated init_image_table keeps the storage it already
    // has.
    if (!t.chunks[0]) {
        t.chunks[0] = static_cast<image_record*>(
            std::calloc(image_table_record::chunk_slots, sizeof(image_record)));
        if (!t.chunks[0]) return false;
        t.capacity = image_table_record::chunk_slots;
    }
    auto& f = screen_state.free_slot_stack;
    if (!f.entries) {
        f.entries = static_cast<int32_t*>(std::calloc(4096, sizeof(int32_t)));
        if (!f.entries) return false;
        f.capacity = 4096;
    }
    auto& p = screen_state.page_table;
    if (!p.entries) {
        p.entries = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
        if (!p.entries) return false;
        p.count = 1;
    }
    return true;
}

// Widens the page table to count entries, new entries 0.
bool widen_page_table(int32_t count) {
    auto& p = screen_state.page_table;
    if (count <= p.count) return true;
    auto* grown = static_cast<int32_t*>(
        std::realloc(p.entries, sizeof(int32_t) * static_cast<size_t>(count)));
    // A failed realloc leaves the old table in place, and p still describes it correctly.
    if (!grown) return false;
    // Entry 0 means that the page does not exist. realloc leaves added memory undefined, and
    // free_screen_pages sets count back to 1 without shrinking or clearing the table, so slots of
    // the previous screen may still stand here. Unless wiped, ensure_page would take them for live
    // pages.
    std::memset(grown + p.count, 0, sizeof(int32_t) * static_cast<size_t>(count - p.count));
    p.entries = grown;
    p.count = count;
    return true;
}

bool pending_text_size() {
    const auto& s = screen_state;
    // -1 stands for no request. A single pending value is enough to make set_screen_mode rebuild a
    // text screen that is already in mode 0.
    return s.requested_columns != -1 || s.requested_rows != -1 || s.requested_font != -1;
}

void set_selection(page_selection& sel, int32_t slot) {
    // The record pointer goes last and with release order: a reader that acquires it also sees the
    // slot and the record contents written before. Slot 0 selects nothing and gives a null record,
    // which users of a selection have to expect.
    sel.slot.store(slot, std::memory_order_relaxed);
    sel.record.store(slot ? image_at(slot) : nullptr, std::memory_order_release);
}

// Graphics-mode page sizes.
bool graphics_mode_size(int32_t mode, int32_t& w, int32_t& h) {
    switch (mode) {
    case 1:
    case 7:
    case 13: w = 320, h = 200; return true;
    case 2:
    case 8: w = 640, h = 200; return true;
    case 9:
    case 10: w = 640, h = 350; return true;
    case 11:
    case 12: w = 640, h = 480; return true;
    // w and h keep the caller's values. build_graphics_screen starts from 0 x 0, a size that
    // create_image refuses.
    default: return false;
    }
}

// bits_per_pixel sets the range of colours and bytes_per_pixel the storage: mode 1 has 2 bits,
// hence colours 0 to 3, but takes a whole byte per pixel. In mode 0 the pixel is a 2-byte
// character cell. A mode without an entry cannot have a record.
struct mode_defaults {
    int32_t mode;
    uint8_t bits_per_pixel, bytes_per_pixel;
    int32_t font;
    uint32_t fg_colour;
};
// Defaults applied when a record is created for a mode.
constexpr mode_defaults mode_table[] = {
    {0, 16, 2, 16, 7},  {1, 2, 1, 8, 3},   {2, 1, 1, 8, 1},     {7, 4, 1, 8, 15},
    {8, 4, 1, 8, 15},   {9, 4, 1, 14, 15}, {10, 2, 1, 14, 3},   {11, 1, 1, 16, 1},
    {12, 4, 1, 16, 15}, {13, 8, 1, 8, 15}, {256, 8, 1, 16, 15}, {32, 32, 4, 16, 0xFFFFFFFF},
};

const mode_defaults* defaults_for(int32_t mode) {
    for (const auto& d : mode_table)
        if (d.mode == mode) return &d;
    return nullptr;
}

// Frees an old screen's pages; an image put on the screen with a negative
// mode only loses its screen_page flag.
void free_screen_pages() {
    // The caller has to clear the three selections beforehand, because destroy_image does not
    // touch them and they would go on pointing at cleared records.
    auto& p = screen_state.page_table;
    for (int32_t n = 1; n < p.count; ++n)
        if (p.entries[n]) destroy_image(p.entries[n]);
    if (p.entries[0]) {
        if (p.entries[0] == screen_state.program_image_on_screen) {
            image_at(p.entries[0])->image_flags &= ~image_flag::screen_page;
        } else {
            destroy_image(p.entries[0]);
        }
    }
    screen_state.program_image_on_screen = 0;
    p.entries[0] = 0;
    p.count = 1;
}

// Builds the eight text pages of a text screen (geometry under the lock).
void build_text_screen(int32_t old_cols, int32_t old_rows) {
    auto& s = screen_state;
    int32_t cols, rows, font;
    // The cases are in order of priority: all three requested values together, then a column
    // count, then a row count, then the geometry of the old screen, and 80 x 25 last. A request is
    // set back to -1 when used, so it shapes one rebuild only.
    if (s.requested_columns != -1 && s.requested_rows != -1 && s.requested_font != -1) {
        cols = s.requested_columns, rows = s.requested_rows, font = s.requested_font;
        s.requested_columns = s.requested_rows = s.requested_font = -1;
    } else if (s.requested_columns != -1) {
        cols = s.requested_columns;
        s.requested_columns = -1;
        if (old_rows == 43)
            rows = 43, font = 14;
        else if (old_rows == 50)
            rows = 50, font = 8;
        else
            rows = 25, font = 16;
        // The double-width form of a font has the next number: 40 columns after a 43-row screen
        // pick font 14 and end with 15.
        if (cols == 40) font += 1;
    } else if (s.requested_rows != -1) {
        rows = s.requested_rows;
        s.requested_rows = -1;
        font = rows == 43 ? 14 : rows == 50 ? 8 : 16;
        cols = 80;
        if (old_cols == 40) cols = 40, font += 1;
    } else if ((old_cols == 80 || old_cols == 40) && (old_rows == 50 || old_rows == 43)) {
        cols = old_cols, rows = old_rows, font = old_cols == 80 ? 8 : 9;
    } else if (old_cols == 40 && old_rows == 25) {
        cols = 40, rows = 25, font = 17;
    } else {
        cols = 80, rows = 25, font = 16;
    }
    int32_t page_bytes = cols * rows * 2;
    // A 25-row page takes a rounded size, 2048 bytes for 2000 and 4096 for 4000, so pages start at
    // round offsets in video memory. These two lines also settle the font, whatever was chosen
    // above.
    if (cols == 40 && rows == 25) font = 17, page_bytes = 2048;
    if (cols == 80 && rows == 25) font = 16, page_bytes = 4096;

    if (!widen_page_table(8)) {
        raise_error(error_codes::critical_out_of_memory);
        return;
    }
    // Division rounds down, so only pages that fit whole lie in video memory; the others get a
    // buffer of their own from create_image. An 80 x 50 page needs 8000 bytes, so about half as
    // many fit as at 80 x 25.
    const int32_t in_video_memory =
        std::min<int32_t>(8, static_cast<int32_t>(video_memory_bytes) / page_bytes);
    uint32_t* shared_palette = nullptr;
    for (int32_t n = 0; n < 8; ++n) {
        const int32_t slot =
            n < in_video_memory
                ? create_image_on_buffer(video_memory() + n * page_bytes, cols, rows, 0)
                : create_image(cols, rows, 0);
        if (!slot) {
            raise_error(error_codes::critical_out_of_memory);
            return;
        }
        image_record* r = image_at(slot);
        if (n == 0) {
            shared_palette = r->palette;
        } else {
            // Each record was created with its own palette. Pages 1 to 7 give theirs up for page
            // 0's, so that a colour change shows on all eight, and lose the flag so that page 0
            // alone frees it.
            counted_free(r->palette);
            r->palette = shared_palette;
            r->image_flags &= ~image_flag::owns_palette;
        }
        apply_font(font, r);
        r->image_flags |= image_flag::screen_page;
        s.page_table.entries[n] = slot;
    }
    // create_image has blanked the pages with their own buffers, but pages in video memory still
    // hold what was there before. This covers them and the gaps between them, 96 bytes after each
    // 80 x 25 page.
    fill_cells(reinterpret_cast<uint16_t*>(video_memory()), video_memory_bytes / 2,
               blank_cell_word);
}

// Graphics modes: page 0 only; this program draws nothing on it.
void build_graphics_screen(int32_t mode) {
    int32_t w = 0, h = 0;
    graphics_mode_size(mode, w, h);
    // Mode 13 pixels lie in the emulated memory at 0xA0000, one byte each, 64000 in all. The
    // record does not own that memory, so destroy_image leaves it alone, and it has to be zeroed
    // here because only create_image supplies a cleared buffer.
    const int32_t slot = mode == 13
                             ? create_image_on_buffer(conventional_memory + 0xA0000, w, h, 13)
                             : create_image(w, h, mode);
    if (!slot) {
        raise_error(error_codes::critical_out_of_memory);
        return;
    }
    image_record* r = image_at(slot);
    if (mode == 13) std::memset(r->buffer, 0, static_cast<size_t>(w) * static_cast<size_t>(h));
    r->image_flags |= image_flag::screen_page;
    screen_state.page_table.entries[0] = slot;
}

// Print-region reset of the write page after a page selection.
void reset_print_region(image_record* w) {
    // The region runs from row 1 to the last row but one: 25 rows give 1 to 24, and a one-row page
    // keeps 1 to 1. The cursor keeps its place unless its row lies beyond this page.
    w->print_top = 1;
    const int32_t rows = page_rows(w);
    w->print_bottom = static_cast<int16_t>(rows);
    if (w->cursor_row.load() > rows) w->cursor_row.store(1);
    if (w->print_bottom > 1) w->print_bottom -= 1;
}

} // namespace

void* screen_malloc(size_t bytes) {
    // Zero bytes are requested as one, because malloc may return null for an empty request and
    // callers read null as out of memory.
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) ++live_allocations;
    return p;
}
void* screen_calloc(size_t count, size_t size) {
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    if (p) ++live_allocations;
    return p;
}
void screen_free(void* p) {
    // Null was never counted, so it must not lower the counter.
    if (!p) return;
    std::free(p);
    --live_allocations;
}

// Each cell is stored whole, so a concurrent reader never sees a character without its attribute,
// though it may see old and new cells side by side.
void fill_cells(uint16_t* cells, size_t count, uint16_t word) {
    for (size_t i = 0; i < count; ++i)
        std::atomic_ref<uint16_t>(cells[i]).store(word, std::memory_order_relaxed);
}

void move_cells(uint16_t* dest, const uint16_t* src, size_t count) {
    auto load = [](const uint16_t& w) {
        return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(w)).load(std::memory_order_relaxed);
    };
    // Overlapping ranges are copied in the direction that reads a cell before overwriting it.
    // Moving cells 1 to 3 down to 0 to 2 runs forwards; moving 0 to 2 up to 1 to 3 runs backwards,
    // or cell 0 would be repeated throughout. Equal pointers need no work.
    if (dest < src) {
        for (size_t i = 0; i < count; ++i)
            std::atomic_ref<uint16_t>(dest[i]).store(load(src[i]), std::memory_order_relaxed);
    } else if (dest > src) {
        for (size_t i = count; i-- > 0;)
            std::atomic_ref<uint16_t>(dest[i]).store(load(src[i]), std::memory_order_relaxed);
    }
}

// Only the reads are atomic, so dest must be memory that no other thread uses meanwhile.
void copy_cells_out(const uint16_t* cells, uint16_t* dest, size_t count) {
    for (size_t i = 0; i < count; ++i)
        dest[i] = std::atomic_ref<uint16_t>(const_cast<uint16_t&>(cells[i]))
                      .load(std::memory_order_relaxed);
}

image_record* image_at(int32_t slot) {
    const auto& t = table();
    // The limit is the allocated capacity, not the slots in use: a free slot still yields a
    // record, with valid 0, so a non-null result alone does not prove that an image exists. With
    // 4096 records per chunk, slot 5000 is record 904 of chunk 1.
    if (slot < 0 || slot >= t.capacity) return nullptr;
    return &t.chunks[slot / image_table_record::chunk_slots]
                    [slot % image_table_record::chunk_slots];
}

int32_t slot_of_handle(int32_t handle) {
    // INT32_MIN is excluded because negating it overflows. 0 can serve as the failure result since
    // slot 0 is reserved and never valid.
    if (handle >= 0 || handle == INT32_MIN) return 0;
    const int32_t slot = -handle;
    if (slot >= table().used_count || !image_at(slot)->valid) return 0;
    return slot;
}

void select_write_page(int32_t slot) {
    set_selection(screen_state.write_page, slot);
}
void select_read_page(int32_t slot) {
    set_selection(screen_state.read_page, slot);
}
void select_display_page(int32_t slot) {
    set_selection(screen_state.display_page, slot);
}

int32_t page_slot(int32_t page_number) {
    const auto& p = screen_state.page_table;
    if (page_number < 0 || page_number >= p.count) return 0;
    return p.entries[page_number];
}

int64_t screen_allocations_live() {
    return live_allocations;
}

void init_image_table() {
    if (!ensure_storage()) raise_error(error_codes::image_table_out_of_memory);
    auto& t = table();
    // On a repeated call the live images are destroyed before their records are zeroed; otherwise
    // the pointers to their buffers and palettes would be lost.
    for (int32_t s = 0; s < t.used_count; ++s)
        if (image_at(s)->valid) destroy_image(s);
    for (int32_t c = 0; c < image_table_record::max_chunks && t.chunks[c]; ++c)
        std::memset(static_cast<void*>(t.chunks[c]), 0,
                    sizeof(image_record) * image_table_record::chunk_slots);
    t.used_count = 2; // slots 0 and 1 are taken and never valid
    // The destroy_image calls above pushed slots here. used_count starts over at 2 and will hand
    // those out again, so keeping them on the stack would give one slot to two images.
    screen_state.free_slot_stack.count = 0;
    screen_state.page_table.count = 1;
    screen_state.page_table.entries[0] = 0;
    screen_state.program_image_on_screen = 0;
    select_write_page(0);
    select_read_page(0);
    select_display_page(0);
    auto& s = screen_state;
    s.requested_columns = s.requested_rows = s.requested_font = -1;
    s.auto_extend = 0;
    s.display_lock.store(handshake::free, std::memory_order_release);
    s.last_frame_valid.store(0, std::memory_order_relaxed);
}

int32_t alloc_image_slot() {
    auto& t = table();
    auto& f = screen_state.free_slot_stack;
    int32_t slot;
    if (f.count > 0) {
        // The slot released last is reused first, so a handle must not be used after its image is
        // freed: it may soon name another image.
        slot = f.entries[--f.count];
    } else {
        if (t.used_count >= t.capacity) {
            // Records never move: a new chunk is added, so the page
            // selections' pointers stay valid without being re-derived.
            const int32_t chunk = t.capacity / image_table_record::chunk_slots;
            void* grown = chunk < image_table_record::max_chunks
                              ? std::calloc(image_table_record::chunk_slots, sizeof(image_record))
                              : nullptr;
            if (!grown) {
                raise_error(error_codes::image_table_out_of_memory);
                return 0;
            }
            t.chunks[chunk] = static_cast<image_record*>(grown);
            t.capacity += image_table_record::chunk_slots;
        }
        slot = t.used_count++;
    }
    // Apart from valid the record is all zero, from calloc or from release_image_slot, and
    // create_image_on_buffer relies on that for the fields it does not set.
    image_at(slot)->valid = 1;
    return slot;
}

// Clears the record and puts its slot on the free stack. Buffer and palette are not freed, so
// their owner does that beforehand, as destroy_image does. A second call for the same slot finds
// valid 0 and returns 0, which keeps a slot from being stacked twice.
int32_t release_image_slot(int32_t slot) {
    auto& t = table();
    if (slot < 0 || slot >= t.used_count) return 0;
    image_record* r = image_at(slot);
    if (!r->valid) return 0;
    auto& f = screen_state.free_slot_stack;
    if (f.count >= f.capacity) {
        auto* grown = static_cast<int32_t*>(
            std::realloc(f.entries, sizeof(int32_t) * (static_cast<size_t>(f.capacity) + 4096)));
        if (!grown) {
            raise_error(error_codes::free_slot_stack_out_of_memory);
            return 0;
        }
        f.entries = grown;
        f.capacity += 4096;
    }
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    f.entries[f.count++] = slot;
    return 1;
}

// Frees only what the flags mark as owned, so video memory and a palette borrowed from page 0
// survive. The page table and the selections are not updated; that is up to the caller.
void destroy_image(int32_t slot) {
    image_record* r = image_at(slot);
    if (!r || !r->valid) return;
    if (r->image_flags & image_flag::owns_buffer) counted_free(r->buffer);
    if (r->image_flags & image_flag::owns_palette) counted_free(r->palette);
    r->buffer = nullptr;
    r->palette = nullptr;
    release_image_slot(slot);
}

int32_t page_rows(const image_record* r) {
    // A text page's height is already in rows, a graphics page's in pixels: 350 lines with font 14
    // make 25 rows. A font without metrics returns the height itself and avoids a division by
    // zero.
    if (r->is_text) return r->height;
    const int32_t fh = font_height_of(r->font);
    return fh > 0 ? r->height / fh : r->height;
}

// Sets up a record around a buffer it does not own and whose contents it leaves alone; null is
// accepted, and create_image fills it in later. Sizes stop at 65535 because the record keeps them
// in 16 bits. Every mode but 32 gets a palette of its own.
int32_t create_image_on_buffer(uint8_t* buffer, int32_t width, int32_t height, int32_t mode) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return 0;
    const mode_defaults* d = defaults_for(mode);
    if (!d) return 0;
    const int32_t slot = alloc_image_slot();
    if (!slot) return 0;
    image_record* r = image_at(slot);
    r->buffer = buffer;
    r->width = static_cast<uint16_t>(width);
    r->height = static_cast<uint16_t>(height);
    r->screen_mode = static_cast<uint16_t>(mode);
    r->bits_per_pixel = d->bits_per_pixel;
    r->bytes_per_pixel = d->bytes_per_pixel;
    r->font = d->font;
    r->fg_colour = d->fg_colour;
    r->bg_colour = mode == 32 ? 0xFF000000u : 0;
    r->print_mode = 3;
    if (mode == 0) {
        r->is_text = 1;
        r->cursor_shown.store(0);
        r->cursor_start_line.store(4);
        r->cursor_end_line.store(4);
    }
    r->draw_colour = r->fg_colour;
    if (mode != 32) {
        r->palette = static_cast<uint32_t*>(counted_calloc(256, sizeof(uint32_t)));
        if (!r->palette) {
            release_image_slot(slot);
            return 0;
        }
        r->image_flags |= image_flag::owns_palette;
        if (r->bytes_per_pixel != 4) set_default_palette(r->palette, r->screen_mode);
        r->transparent_colour = -1;
    }
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 4 bits the mask is
    // 16 - 1 = 15.
    r->colour_mask = r->bits_per_pixel >= 32 ? 0xFFFFFFFFu : (1u << r->bits_per_pixel) - 1;
    r->cursor_row.store(1);
    r->cursor_col.store(1);
    r->print_top = 1;
    const int32_t rows = page_rows(r);
    r->print_bottom = static_cast<int16_t>(rows - 1 < 1 ? 1 : rows - 1);
    return slot;
}

int32_t create_image(int32_t width, int32_t height, int32_t mode) {
    const int32_t slot = create_image_on_buffer(nullptr, width, height, mode);
    if (!slot) return 0;
    image_record* r = image_at(slot);
    const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (mode == 0) {
        r->buffer = static_cast<uint8_t*>(counted_malloc(cells * 2));
        if (r->buffer) fill_cells(cell_words(r), cells, blank_cell_word);
    } else {
        r->buffer = static_cast<uint8_t*>(counted_calloc(cells, r->bytes_per_pixel));
    }
    if (!r->buffer) {
        // owns_buffer is not set yet, so this frees just the palette and the slot.
        destroy_image(slot);
        return 0;
    }
    r->image_flags |= image_flag::owns_buffer;
    return slot;
}

void apply_font(int32_t font, image_record* r) {
    // The font is stored first because page_rows divides a graphics page's height by it. Cursor
    // and print region start afresh, as row numbers for the old font may not exist with the new
    // one.
    r->font = font;
    r->cursor_row.store(1);
    r->cursor_col.store(1);
    r->print_top = 1;
    const int32_t rows = page_rows(r);
    r->print_bottom = static_cast<int16_t>(rows - 1 < 1 ? 1 : rows - 1);
}

void reset_colours() {
    image_record* w = write_page_record();
    if (!w) return;
    // These values repeat the colours in mode_table, so a change to a mode's defaults has to be
    // made in both places.
    w->fg_colour = 15;
    w->bg_colour = 0;
    switch (w->screen_mode) {
    case 0: w->fg_colour = 7; break;
    case 1:
    case 10: w->fg_colour = 3; break;
    case 2:
    case 11: w->fg_colour = 1; break;
    case 32:
        w->fg_colour = 0xFFFFFFFFu;
        w->bg_colour = 0xFF000000u;
        break;
    default: break;
    }
    w->draw_colour = w->fg_colour;
}

// The lock goes from free to requested here, to granted by frame production, and back to free in
// release_display_lock. Call it only while the display thread runs, and do not nest it: an inner
// call would find it granted and succeed, and the inner release would then end the outer hold.
// After false the lock is not held and must not be released.
bool take_display_lock() {
    auto& lock = screen_state.display_lock;
    if (lock.load(std::memory_order_acquire) == handshake::free)
        lock.store(handshake::requested, std::memory_order_release);
    while (lock.load(std::memory_order_acquire) != handshake::granted) {
        // Shutdown: the runtime main-loop thread has stopped producing frames
        // for good and waits for this thread to park, so no grant will come.
        if (statement_frame.stop_flag.load(std::memory_order_acquire)) {
            lock.store(handshake::free, std::memory_order_release);
            return false;
        }
        platform_sleep(0);
    }
    return true;
}

void release_display_lock() {
    screen_state.display_lock.store(handshake::free, std::memory_order_release);
}

// Makes sure the page has a record, creating it on first use with page 0's size, mode and font.
// Asking for page 5 widens the table but creates page 5 alone; the new entries below it stay 0. If
// creation fails the entry stays 0 as well, and a later call tries again.
void ensure_page(int32_t page_number) {
    if (error_pending()) return;
    if (page_number < 0 || page_number > max_page_number) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    if (!widen_page_table(page_number + 1)) {
        raise_error(error_codes::out_of_memory);
        return;
    }
    auto& p = screen_state.page_table;
    if (p.entries[page_number]) return;
    image_record* page0 = image_at(p.entries[0]);
    if (!p.entries[0] || !page0) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    const int32_t slot = create_image(page0->width, page0->height, page0->screen_mode);
    if (!slot) {
        raise_error(error_codes::out_of_memory);
        return;
    }
    image_record* r = image_at(slot);
    page0 = image_at(p.entries[0]);
    if (r->screen_mode != 32) {
        // The page borrows page 0's palette in place of its own, which is freed before its pointer
        // is overwritten. Mode 32 pages have no palette to share.
        counted_free(r->palette);
        r->palette = page0->palette;
        r->image_flags &= ~image_flag::owns_palette;
    }
    r->image_flags |= image_flag::screen_page;
    apply_font(page0->font, r);
    p.entries[page_number] = slot;
}

// Arguments are checked in step 2, before anything is torn down, so a bad one leaves the current
// screen standing. The two unnamed parameters are ignored, and the others count only when their
// bit in given is set.
void set_screen_mode(int32_t mode, int32_t, int32_t active_page, int32_t visible_page, int32_t,
                     uint32_t given) {
    if (error_pending()) return;
    auto& s = screen_state;

    // 1. Only a plain mode-0 call keeps the one-time 80 x 50 switch.
    if (s.auto_extend && !(mode == 0 && given == screen_mode_given::mode)) s.auto_extend = 0;

    // 2. What changes.
    bool screen_changes = false, page_change = false;
    int32_t image_slot = 0;
    image_record* page0 = page_slot(0) ? image_at(page_slot(0)) : nullptr;
    if (given & screen_mode_given::mode) {
        if (mode < 0) {
            image_slot = slot_of_handle(mode);
            if (!image_slot) {
                raise_error(error_codes::invalid_handle);
                return;
            }
            // An image that is already page 0 needs no rebuild.
            if (image_slot != page_slot(0)) screen_changes = true;
        } else if ((mode >= 3 && mode <= 6) || mode > 13) {
            raise_error(error_codes::illegal_function_call);
            return;
        } else if (!page0 || page0->screen_mode != mode || pending_text_size()) {
            // Asking for the current mode again with no size pending does not come here, so the
            // screen keeps its contents.
            screen_changes = true;
        }
    }
    if (given & screen_mode_given::active_page) {
        if (active_page < 0) {
            raise_error(error_codes::illegal_function_call);
            return;
        }
        if (!(given & screen_mode_given::visible_page)) {
            // An active page given alone becomes the visible one too; widening given makes the
            // check below and step 6 treat it as if the caller had passed it.
            visible_page = active_page;
            given |= screen_mode_given::visible_page;
        }
        // When the screen changes, a page created now would be freed again in step 4, so steps 5
        // and 6 create it on the new screen.
        if (!screen_changes) {
            ensure_page(active_page);
            if (error_pending()) return;
            const int32_t slot = page_slot(active_page);
            if (slot != s.write_page.slot.load(std::memory_order_relaxed) ||
                slot != s.read_page.slot.load(std::memory_order_relaxed))
                page_change = true;
        }
    }
    if (given & screen_mode_given::visible_page) {
        if (visible_page < 0) {
            raise_error(error_codes::illegal_function_call);
            return;
        }
        if (!screen_changes) {
            ensure_page(visible_page);
            if (error_pending()) return;
            if (page_slot(visible_page) != s.display_page.slot.load(std::memory_order_relaxed))
                page_change = true;
        }
    }
    if (!screen_changes && !page_change) return;

    // 3. Keep frame production out while the pages are rebuilt.
    bool locked = false;
    // A page change alone needs no lock: it swaps atomic selections and frees no record.
    if (screen_changes && s.display_thread_running.load(std::memory_order_acquire) == 1) {
        if (!take_display_lock()) return;
        locked = true;
    }
    s.last_frame_valid.store(0, std::memory_order_release);

    // 4. Rebuild the screen.
    if (screen_changes) {
        // Measured in character cells while the old pages still exist, for build_text_screen: 640
        // x 350 with font 14 counts as 80 x 25. Without an old screen both stay 0, which leads to
        // 80 x 25 unless a size was requested.
        int32_t old_cols = 0, old_rows = 0;
        if (page0) {
            if (page0->is_text) {
                old_cols = page0->width, old_rows = page0->height;
            } else {
                const int32_t fw = font_width_of(page0->font);
                const int32_t fh = font_height_of(page0->font);
                old_cols = page0->width / (fw > 0 ? fw : 1);
                old_rows = fh > 0 ? page0->height / fh : page0->height;
            }
        }
        // Frame production must not keep a pointer to a record being freed.
        select_display_page(0);
        select_write_page(0);
        select_read_page(0);
        free_screen_pages();
        if (mode < 0) {
            image_record* r = image_at(image_slot);
            // The flag keeps free_image from destroying the image while it is shown. Remembering
            // its slot lets the next rebuild hand it back to the program and not free it with the
            // screen.
            r->image_flags |= image_flag::screen_page;
            s.page_table.entries[0] = image_slot;
            screen_state.program_image_on_screen = image_slot;
        } else if (mode == 0) {
            build_text_screen(old_cols, old_rows);
        } else {
            build_graphics_screen(mode);
        }
        const int32_t first = page_slot(0);
        select_write_page(first);
        select_read_page(first);
        select_display_page(first);
    }

    // 5. Active page.
    if ((given & screen_mode_given::active_page) && !error_pending()) {
        ensure_page(active_page);
        const int32_t slot = page_slot(active_page);
        if (slot) {
            if (slot != s.write_page.slot.load(std::memory_order_relaxed) ||
                slot != s.read_page.slot.load(std::memory_order_relaxed)) {
                select_write_page(slot);
                select_read_page(slot);
            }
            // Both resets act on the write page, so they follow its selection. They run even when
            // the page was already active.
            reset_colours();
            reset_print_region(write_page_record());
        }
    }

    // 6. Visible page.
    if ((given & screen_mode_given::visible_page) && !error_pending()) {
        ensure_page(visible_page);
        const int32_t slot = page_slot(visible_page);
        if (slot && slot != s.display_page.slot.load(std::memory_order_relaxed)) {
            select_display_page(slot);
            // This too resets the write page, which need not be the page just made visible, and it
            // happens only when the visible page really changes.
            reset_colours();
            if (image_record* w = write_page_record()) reset_print_region(w);
        }
    }

    // 7. Frame production may render again.
    if (locked) release_display_lock();
}
