// Image records, the image table and its handles, the screen's pages and the
// text cell format.
//
// Threads: the program thread is the only writer of records and cells.
// Frame production (runtime main-loop thread) reads the display page:
//  - text cells through read_cell / copy_cells_out (relaxed 16-bit atomics);
//    every cell write goes through write_cell or fill_cells;
//  - the cursor fields through relaxed_field (load/store are relaxed atomics);
//  - the palette through load_palette_entry (relaxed 32-bit atomics);
//  - geometry (buffer, width, height, font, screen_mode, bits_per_pixel,
//    palette pointer) plainly: those change only while the display_lock is
//    granted, or on records that are not yet the display page and are then
//    published by a release store of screen_state.display_page.record.
#pragma once

#include "base/conventional_memory.h"
#include "base/handshake.h"
#include "screen/fonts.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// One character cell of a text page: character code, then cell_attribute
// (bits 0-3 foreground, 4-6 background, 7 blink). As a little-endian word:
// attribute * 256 + character.
struct text_cell {
    uint8_t character;
    uint8_t attribute;
};
static_assert(sizeof(text_cell) == 2);

constexpr uint16_t blank_cell_word = 0x0720; // space, light grey on black

// A field that frame production reads while the program thread writes it.
// Trivially copyable with the layout of T, so a whole record can still be
// zeroed or copied while it is not the display page.
template <class T> struct relaxed_field {
    T value;
    T load() const {
        return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
    }
    void store(T v) { std::atomic_ref<T>(value).store(v, std::memory_order_relaxed); }
};
static_assert(sizeof(relaxed_field<int16_t>) == 2 && alignof(relaxed_field<int16_t>) == 2);
static_assert(std::atomic_ref<int16_t>::required_alignment == alignof(int16_t));
static_assert(std::atomic_ref<uint16_t>::required_alignment == alignof(uint16_t));
static_assert(std::atomic_ref<uint32_t>::required_alignment == alignof(uint32_t));

namespace image_flag {
constexpr uint32_t owns_palette = 1;
constexpr uint32_t screen_page = 2;
constexpr uint32_t owns_buffer = 4;
} // namespace image_flag

// One image or screen page. A free slot is all zeros. The record keeps the
// layout the runtime's images have (tests/screen/layout_test.cpp pins it), so
// mem_lock, mem_lock_id and is_console keep their places though this program
// never sets them.
struct image_record {
    void* mem_lock;       // always null
    uint64_t mem_lock_id; // always 0
    uint8_t valid;        // 1 = slot in use
    uint8_t is_text;      // buffer holds text_cells
    uint8_t is_console;   // always 0
    uint16_t width;       // columns (text) or pixels
    uint16_t height;      // rows (text) or pixels
    uint8_t bytes_per_pixel;
    uint8_t bits_per_pixel;
    uint32_t colour_mask; // (1 << bits_per_pixel) - 1; all ones from 32 bits
    uint16_t screen_mode; // 0 text; 1, 2, 7-13, 256 palette; 32 true colour
    uint32_t fg_colour;   // text: 0-31, 16-31 blinking
    uint32_t bg_colour;   // text: 0-7
    uint32_t draw_colour;
    int32_t font;      // 8, 9, 14, 15, 16 or 17
    int16_t print_top; // print region, 1-based rows
    int16_t print_bottom;
    relaxed_field<int16_t> cursor_col; // 1-based
    relaxed_field<int16_t> cursor_row; // 1-based
    relaxed_field<uint8_t> cursor_shown;
    relaxed_field<uint8_t> cursor_start_line; // scan lines 0-31
    relaxed_field<uint8_t> cursor_end_line;
    uint8_t* buffer; // cells or pixels, row by row from the top
    uint32_t image_flags;
    uint32_t* palette;          // 256 entries 0xAARRGGBB; null for 32-bit images
    int32_t transparent_colour; // -1 = none
    uint8_t blend_off;
    // 0 nothing owed; 1 the last output ended in the last column and its line
    // feed is owed; 2 owed as 1, and the drawn cursor sits at the start of the
    // next row.
    relaxed_field<uint8_t> cursor_held;
    uint8_t print_mode; // graphics text: 1 glyph pixels, 2 background, 3 both
};

// The attribute made from a text page's colours, kept to 8 bits.
inline uint8_t text_attribute(uint32_t fg, uint32_t bg) {
    return static_cast<uint8_t>((fg & 15) + (fg & 16) * 8 + (bg & 7) * 16);
}
inline uint16_t cell_word(uint8_t character, uint8_t attribute) {
    return static_cast<uint16_t>(attribute * 256 + character);
}

// Cell access by 0-based cell index (row * width + column).
inline uint16_t* cell_words(const image_record* r) {
    return reinterpret_cast<uint16_t*>(r->buffer);
}
inline uint16_t read_cell(const image_record* r, size_t index) {
    return std::atomic_ref<uint16_t>(cell_words(r)[index]).load(std::memory_order_relaxed);
}
inline void write_cell(image_record* r, size_t index, uint16_t word) {
    std::atomic_ref<uint16_t>(cell_words(r)[index]).store(word, std::memory_order_relaxed);
}
// Cell word at 1-based (row, column).
inline uint16_t read_cell_at(const image_record* r, int row, int col) {
    return read_cell(r, static_cast<size_t>(row - 1) * r->width + static_cast<size_t>(col - 1));
}
// Word-wise helpers over raw cell memory (pages in video_memory included).
void fill_cells(uint16_t* cells, size_t count, uint16_t word);
void move_cells(uint16_t* dest, const uint16_t* src, size_t count); // overlapping allowed
void copy_cells_out(const uint16_t* cells, uint16_t* dest, size_t count);

// The image table: records live in chunks of 4096 that never move, so a
// pointer to a record (the display page's, read by frame production) stays
// valid while the table grows.
struct image_table_record {
    static constexpr int32_t chunk_slots = 4096;
    static constexpr int32_t max_chunks = 4096; // up to 16,777,216 slots
    image_record* chunks[max_chunks];
    int32_t capacity;   // slots allocated (a multiple of 4096)
    int32_t used_count; // slots handed out at least once; never-used ones follow
};

// Released slot numbers, handed out again last-in first-out.
struct free_slot_stack_record {
    int32_t* entries;
    int32_t count;
    int32_t capacity; // grows by 4096
};

// page_number -> slot; 0 = the page does not exist yet.
struct page_table_record {
    int32_t* entries;
    int32_t count;
};

// A page selection: a slot and its record. record is published with a
// release store so frame production (acquire load) sees the record built.
struct page_selection {
    std::atomic<int32_t> slot{0};
    std::atomic<image_record*> record{nullptr};
};

// Pages above this number are refused with error 5 (ensure_page): eight
// pages are built with every screen; a thousand is far more than any program
// selects and bounds what a stray page number can allocate (about 8 MB of
// 80 x 50 pages).
constexpr int32_t max_page_number = 1023;

// Text screens placed in video_memory: 64 KB from 0xB8000 of the emulated
// conventional memory; the first pages of a text screen live there.
constexpr uint32_t video_memory_bytes = 65536;
inline uint8_t* video_memory() {
    return conventional_memory + conventional_address::video_memory;
}

struct screen_state_record {
    image_table_record image_table{};
    free_slot_stack_record free_slot_stack{};
    page_table_record page_table{};
    page_selection write_page;
    page_selection read_page;
    page_selection display_page; // read by frame production

    // Screen-geometry handshake with frame production (base/handshake.h):
    // requested by the program thread (release), granted by frame production
    // (release, at a point where it holds no references into the page). The
    // program thread waits for granted with acquire loads, rebuilds, then
    // stores free (release); frame production renders nothing while the word
    // is not free. Only taken while display_thread_running is 1.
    std::atomic<int32_t> display_lock{handshake::free};
    // Set to 1 by start-up as the runtime main-loop thread is being started.
    std::atomic<int32_t> display_thread_running{0};
    // Cleared by every screen change so the next frame is rendered in full;
    // frame production sets it after a publish.
    std::atomic<int32_t> last_frame_valid{0};

    // Pending text size from set_text_size; -1 each when none.
    int32_t requested_columns = -1;
    int32_t requested_rows = -1;
    int32_t requested_font = -1;
    // Lets locate_cursor switch the screen to 80 x 50 once.
    int32_t auto_extend = 0;
    // The slot of a program's image put on the screen as page 0 (a negative
    // mode of set_screen_mode); 0 when page 0 is the screen's own.
    int32_t program_image_on_screen = 0;
};
extern screen_state_record screen_state;

// Start-up: zero the image table and take slots 0 and 1 (never valid).
// Frees every buffer and palette a previous screen owned (tests rebuild).
void init_image_table();

// Record of a slot below the table's capacity (null beyond it).
image_record* image_at(int32_t slot);
// A negative image handle's slot when it names a valid record, else 0.
int32_t slot_of_handle(int32_t handle);

inline image_record* write_page_record() {
    return screen_state.write_page.record.load(std::memory_order_relaxed);
}
// Frame production reads it with acquire (see page_selection).
inline image_record* display_page_record() {
    return screen_state.display_page.record.load(std::memory_order_acquire);
}
void select_write_page(int32_t slot);
void select_read_page(int32_t slot);
void select_display_page(int32_t slot);

// set_screen_mode given bits.
namespace screen_mode_given {
constexpr uint32_t mode = 1;
constexpr uint32_t active_page = 4;
constexpr uint32_t visible_page = 8;
} // namespace screen_mode_given

// Builds the screen's pages for mode (negative: an image_handle) and selects
// the active (write and read) and visible page.
void set_screen_mode(int32_t mode, int32_t ignored1, int32_t active_page, int32_t visible_page,
                     int32_t ignored2, uint32_t given);
// Creates screen page n on first use.
void ensure_page(int32_t page_number);
// Slot of page n, 0 when it does not exist.
int32_t page_slot(int32_t page_number);

// The display_lock handshake, program side. take returns false (and takes
// nothing) when the runtime shuts down while waiting: frame production may
// have stopped for good, and the process is ending.
bool take_display_lock();
void release_display_lock();

// Internal operations, shared with image operations.
int32_t alloc_image_slot();
int32_t release_image_slot(int32_t slot);
int32_t create_image_on_buffer(uint8_t* buffer, int32_t width, int32_t height, int32_t mode);
int32_t create_image(int32_t width, int32_t height, int32_t mode);
void apply_font(int32_t font, image_record* r);
void reset_colours();
// Rows of the page for print-region purposes: text height, graphics height
// divided by the font height.
int32_t page_rows(const image_record* r);
// Frees buffer and palette as owned, then the slot.
void destroy_image(int32_t slot);
// Buffers and palettes come from these (counted, so tests can see that a
// failed or freed image leaves nothing allocated).
// screen_malloc has C linkage: the test-only fault program wraps it by that
// name (-Wl,--wrap) to refuse the allocations of line input's page copies.
extern "C" void* screen_malloc(size_t bytes);
void* screen_calloc(size_t count, size_t size);
void screen_free(void* p);
int64_t screen_allocations_live();
