// The string store: every string of the runtime is a string_descriptor that
// points at text held in one growable main buffer, in the low block of the
// emulated conventional memory, or outside the store (literals).
//
// Texts are bump-allocated, descriptors come from large zero-filled chunks
// and a free stack, and the lists are arrays that double when full, so no
// operation calls the heap per string. Intermediate strings are temporaries:
// a statement saves temporary_count() as its mark and releases everything made
// after it with string_release_temporaries.
//
// Ownership: string_assign's source, string_concat's operands and the single
// argument of string_upper/lower/left/right are consumed (freed when they are
// temporaries, or reused as the result). Everything else only reads its
// arguments. Variables (non-temporaries) are freed only by string_free.
//
// Exhausted storage ends the process through raise_error with the critical
// codes 508-514. The store has no locks: start-up uses it on the main thread
// before the program thread starts, and from then on only the program thread.
//
// Start-up order (each once):
//   string_store_init();                 storage of the store (static set-up)
//   clear_conventional_memory();
//   string_store_reserve_low_top();      low block at 0x500, top 8 bytes kept
//   string_create_permanent_strings();   string_permanent_empty, ...
#pragma once

#include <cstddef>
#include <cstdint>

struct string_descriptor {
    // First byte of the text: not NUL-terminated, may hold any byte.
    uint8_t* text;
    int32_t length;
    // 1: the text lives in the low block; 0: main buffer or external.
    uint8_t in_low_block;
    // Non-temporary low-block strings: their 4-byte record (length, text
    // offset, both u16 little-endian) at the top of the low block; else null.
    uint8_t* low_record;
    uint16_t low_record_offset;
    // Entry in the main or the low list (by in_low_block).
    int32_t list_index;
    uint8_t temporary;
    // Slot in the temporary list; 0: not listed.
    int32_t temporary_index;
    // 1: the text belongs to its owner; its length never changes.
    uint8_t fixed_length;
    // 1: the text belongs to someone else; the store never moves, grows,
    // writes or frees it.
    uint8_t external_text;
};

// Sizes the store starts with. The defaults are the runtime's; tests start
// the store with small sizes to force list growth, compaction and buffer
// growth.
struct string_store_sizes {
    int32_t main_size = 1048576;
    int32_t main_list_capacity = 65535; // storage holds capacity + 1
    int32_t low_list_capacity = 65535;  // storage holds capacity + 1
    int32_t temporary_capacity = 65535; // storage holds capacity + 1
    int32_t free_stack_capacity = 65536;
    int32_t descriptors_per_chunk = 65536;
    // Largest capacity a list or the free stack may grow to, and largest main
    // buffer: growth beyond them fails as if the heap had refused (tests use
    // small limits to reach the critical errors).
    int32_t capacity_limit = INT32_MAX / 2;
    int32_t main_size_limit = INT32_MAX;
};

constexpr uint32_t string_low_block_size = 65536;
constexpr uint32_t string_low_text_start = 256;
constexpr int32_t string_slack = 32;

// The store's whole state. Only the functions of this header change it;
// others read temporary_count (through temporary_count()) and, in tests, the
// rest. Program thread only (main thread during start-up).
struct string_store_record {
    // Descriptor chunks, chained through their first word; never given back.
    void* current_chunk = nullptr;
    int32_t chunk_next = 0; // next never-used descriptor of current_chunk
    int32_t descriptors_per_chunk = 0;
    int32_t capacity_limit = 0;
    int32_t main_size_limit = 0;

    string_descriptor** free_stack = nullptr;
    int32_t free_count = 0;
    int32_t free_capacity = 0;

    // Main buffer: texts placed upward from main_buffer; main_used is the
    // offset of the first free byte.
    uint8_t* main_buffer = nullptr;
    int32_t main_size = 0;
    int32_t main_used = 0;
    // Main list: one entry per main-buffer string in ascending text order,
    // or string_free_marker.
    string_descriptor** main_list = nullptr;
    int32_t main_count = 0;
    int32_t main_capacity = 0;

    // Low block: a window of the emulated conventional memory. Texts are
    // packed upward from low_used (starting at 256), low records downward
    // from low_top.
    uint8_t* low_block = nullptr;
    int32_t low_used = 0;
    int32_t low_top = 0;
    string_descriptor** low_list = nullptr;
    int32_t low_count = 0;
    int32_t low_capacity = 0;

    // Temporary list. Slot 0 is never used and never holds the free marker,
    // so the trimming loops stop there. temporary_count is the mark.
    string_descriptor** temporary_list = nullptr;
    int32_t temporary_count = 1;
    int32_t temporary_capacity = 0;
};
extern string_store_record string_store;

// The marker of a free list entry (never null: slot 0 of the temporary list
// is null and must not read as free).
extern string_descriptor* const string_free_marker;

// Creates the store's storage (the runtime's static set-up, before any string
// is made). The low block is the 65,536 bytes at conventional_address::
// string_low_block with low_used 256 and low_top 65,536. Calling it again
// abandons every string and starts afresh (tests).
void string_store_init(const string_store_sizes& sizes = {});
// Start-up: lowers low_top from 65,536 to 65,528 and zeroes those top bytes.
void string_store_reserve_low_top();
// Start-up: the permanent empty low-block string (text output ends lines with
// it), a low-block string holding one space, and a main-buffer string holding
// "Unknown Opcode (  )".
void string_create_permanent_strings();
extern string_descriptor* string_permanent_empty;
extern string_descriptor* string_permanent_space;
extern string_descriptor* string_permanent_unknown_opcode;

// The temporary mark a statement saves before building temporaries.
inline int32_t temporary_count() {
    return string_store.temporary_count;
}

// New main-buffer string; its bytes are not initialised. temporary: 0 or 1.
string_descriptor* string_new(int32_t length, int32_t temporary);
// New low-block string; a non-temporary one also gets a low record.
string_descriptor* string_new_low(int32_t length, int32_t temporary);
// New external temporary pointing at the text (not copied); null gives "".
string_descriptor* string_from_nul_text(const char* text);
// New external temporary of the given text and length (literals).
string_descriptor* string_from_text(const char* text, int32_t length);
// Gives dest the source's text; frees src when it is a temporary.
string_descriptor* string_assign(string_descriptor* dest, string_descriptor* src);
// a followed by b; frees temporary operands when it builds a new result.
string_descriptor* string_concat(string_descriptor* a, string_descriptor* b);
void string_free(string_descriptor* s);
// Frees every temporary listed at or above mark; returns value unchanged.
int32_t string_release_temporaries(int32_t mark, int32_t value);

// Truth values: -1 true, 0 false. Bytes compare unsigned; operands are kept.
int32_t string_equal(const string_descriptor* a, const string_descriptor* b);
int32_t string_not_equal(const string_descriptor* a, const string_descriptor* b);

string_descriptor* string_left(string_descriptor* s, int32_t count);

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
// Lists an existing descriptor as a temporary (no effect if already listed).
string_descriptor* string_make_temporary(string_descriptor* s);
int32_t string_less(const string_descriptor* a, const string_descriptor* b);
int32_t string_greater(const string_descriptor* a, const string_descriptor* b);
int32_t string_less_equal(const string_descriptor* a, const string_descriptor* b);
int32_t string_greater_equal(const string_descriptor* a, const string_descriptor* b);
string_descriptor* string_upper(string_descriptor* s);
string_descriptor* string_lower(string_descriptor* s);
string_descriptor* string_right(string_descriptor* s, int32_t count);
// Code 0-255: a one-byte temporary; otherwise an empty temporary and
// raise_error(error_codes::illegal_function_call).
string_descriptor* string_from_code(int32_t code);
// ---- end of the surface the dialogue does not call -----------------------
