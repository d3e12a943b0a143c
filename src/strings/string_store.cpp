/*
 * The store hands out descriptors from chunks and a free stack, and places their texts upward in
 * the main buffer or the low block. Each of these two regions has a list of its strings in
 * ascending text order, which compaction walks to close gaps and in-place growth walks to find the
 * next neighbour. Creating or assigning a string may compact or move the main buffer, so code
 * re-reads text pointers from the descriptors afterwards. Intermediate results also sit in the
 * temporary list, which a statement unwinds back to its saved mark. string_store_init must run
 * first, because it creates the storage that the rest of the code uses.
 */
#include "strings/string_store.h"

#include "base/conventional_memory.h"
#include "base/statement_frame.h"

#include <cstdlib>
#include <cstring>

string_store_record string_store;
string_descriptor* string_permanent_empty = nullptr;
string_descriptor* string_permanent_space = nullptr;
string_descriptor* string_permanent_unknown_opcode = nullptr;

namespace {

// Only the address matters: a list slot holding it is free, and the loops compare pointers before
// they touch an entry.
string_descriptor free_marker_record{};

[[noreturn]] void exhausted(int32_t code) {
    raise_error(code);
    // raise_error never returns for a critical code; should it ever, carrying
    // on would corrupt the store.
    std::abort();
}

// A chunk is one zero-filled block: the link to the previous chunk, then the
// descriptors.
constexpr size_t chunk_header = 16;
// The link must fit in front of the descriptors, and the first descriptor must start at an aligned
// address.
static_assert(chunk_header >= sizeof(void*) && chunk_header % alignof(string_descriptor) == 0);

string_descriptor* chunk_descriptors(void* chunk) {
    return reinterpret_cast<string_descriptor*>(static_cast<uint8_t*>(chunk) + chunk_header);
}

string_descriptor** allocate_entries(int32_t count) {
    return static_cast<string_descriptor**>(
        std::calloc(static_cast<size_t>(count), sizeof(string_descriptor*)));
}

bool resize_entries(string_descriptor**& entries, int32_t count);

// Doubles capacity, resizing entries to the new capacity plus extra; false
// when the storage cannot be enlarged.
bool grow_entries(string_descriptor**& entries, int32_t& capacity, int32_t extra) {
    // Computed in 64 bits so that doubling cannot overflow before the limit test. A capacity of
    // 65535 becomes 131070, and with extra 1 the storage gets 131071 slots. A capacity of zero can
    // never double, so it counts as a failure.
    int64_t grown = 2 * static_cast<int64_t>(capacity);
    if (grown > string_store.capacity_limit || grown == 0) return false;
    if (!resize_entries(entries, static_cast<int32_t>(grown) + extra)) return false;
    capacity = static_cast<int32_t>(grown);
    return true;
}

bool resize_entries(string_descriptor**& entries, int32_t count) {
    void* p = std::realloc(entries, static_cast<size_t>(count) * sizeof(string_descriptor*));
    // On failure realloc leaves the old block valid, and entries still points at it.
    if (p == nullptr) return false;
    entries = static_cast<string_descriptor**>(p);
    return true;
}

// Reuses the most recently freed descriptor first and otherwise takes the next unused one of the
// current chunk. Either way the caller gets a zeroed descriptor: a reused one is cleared here, a
// fresh one comes from calloc. Chunks are not resized, so descriptor pointers stay valid while the
// lists and buffers move.
string_descriptor* allocate_descriptor() {
    string_store_record& st = string_store;
    if (st.free_count > 0) {
        string_descriptor* d = st.free_stack[--st.free_count];
        *d = string_descriptor{};
        return d;
    }
    if (st.current_chunk == nullptr || st.chunk_next == st.descriptors_per_chunk) {
        size_t bytes = chunk_header +
                       static_cast<size_t>(st.descriptors_per_chunk) * sizeof(string_descriptor);
        void* chunk = std::calloc(1, bytes);
        // Without a chunk no descriptor can be had: the same exhaustion as a
        // free stack that cannot grow.
        if (chunk == nullptr) exhausted(error_codes::string_free_stack_out_of_memory);
        *static_cast<void**>(chunk) = st.current_chunk;
        // The old chunk stays reachable through the link just stored, which string_store_init
        // follows to free the chain.
        st.current_chunk = chunk;
        st.chunk_next = 0;
    }
    return &chunk_descriptors(st.current_chunk)[st.chunk_next++];
}

void release_descriptor(string_descriptor* d) {
    string_store_record& st = string_store;
    // The free stack has no spare slot, unlike the lists, so it must grow as soon as count equals
    // capacity.
    if (st.free_count == st.free_capacity && !grow_entries(st.free_stack, st.free_capacity, 0))
        exhausted(error_codes::string_free_stack_out_of_memory);
    st.free_stack[st.free_count++] = d;
}

void push_temporary(string_descriptor* d) {
    string_store_record& st = string_store;
    // Storage holds capacity + 1 slots, so a count equal to capacity still has a slot to write;
    // only a larger count needs growth.
    if (st.temporary_count > st.temporary_capacity &&
        !grow_entries(st.temporary_list, st.temporary_capacity, 1))
        exhausted(error_codes::string_temporary_list_out_of_memory);
    d->temporary_index = st.temporary_count;
    st.temporary_list[st.temporary_count++] = d;
    d->temporary = 1;
}

// One region: the main buffer or the low block, seen through the same fields.
struct region {
    // start and limit are copies taken when the region is built. Compacting the main buffer may
    // move or enlarge it, so a region must be fetched again afterwards. The pointer members refer
    // to the store's own fields and stay current.
    uint8_t* start;
    int32_t* used;
    int32_t limit; // main_size or low_top
    string_descriptor*** list;
    int32_t* count;
    int32_t* capacity;
    int32_t list_error;
};

region main_region() {
    string_store_record& st = string_store;
    return {st.main_buffer,
            &st.main_used,
            st.main_size,
            &st.main_list,
            &st.main_count,
            &st.main_capacity,
            error_codes::string_main_list_out_of_memory};
}

region low_region() {
    string_store_record& st = string_store;
    return {st.low_block,
            &st.low_used,
            st.low_top,
            &st.low_list,
            &st.low_count,
            &st.low_capacity,
            error_codes::string_low_list_out_of_memory};
}

region region_of(const string_descriptor* s) {
    return s->in_low_block ? low_region() : main_region();
}

// Appends d, which must have the highest text position in its region so that the list stays in
// ascending text order.
void list_add(const region& r, string_descriptor* d) {
    string_descriptor**& list = *r.list;
    int32_t& count = *r.count;
    int32_t& capacity = *r.capacity;
    // A full list is first squeezed by dropping free entries, and grows only if at least half of
    // it is still live. With capacity 65535, 20000 live entries need no growth, while 40000 double
    // the capacity to 131070. This keeps the squeeze from recurring after a few additions.
    if (count > capacity) {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            string_descriptor* e = list[i];
            if (e == string_free_marker) continue;
            // Each survivor must learn its new slot, because freeing and assigning reach the list
            // through list_index.
            e->list_index = kept;
            list[kept++] = e;
        }
        count = kept;
        if (static_cast<int64_t>(count) * 2 >= capacity && !grow_entries(list, capacity, 1))
            exhausted(r.list_error);
    }
    d->list_index = count;
    list[count++] = d;
}

// Mirrors length and text offset into the emulated memory, low byte first: length 1 at offset 256
// gives the bytes 1, 0, 0, 1. It must run after a change to a recorded string's text or length.
// Strings without a record are skipped, so callers need not check.
void write_low_record(const string_descriptor* s) {
    if (s->low_record == nullptr) return;
    auto offset = static_cast<uint16_t>(s->text - string_store.low_block);
    auto length = static_cast<uint16_t>(s->length);
    s->low_record[0] = static_cast<uint8_t>(length);
    s->low_record[1] = static_cast<uint8_t>(length >> 8);
    s->low_record[2] = static_cast<uint8_t>(offset);
    s->low_record[3] = static_cast<uint8_t>(offset >> 8);
}

// Slides live texts down and then enlarges the buffer if it would still be too full. On return,
// need bytes fit behind main_used. A string that is not in the main list is neither moved nor
// rebased.
void compact_main(int64_t need) {
    string_store_record& st = string_store;
    if (st.main_count > 0) {
        st.main_used = 0;
        uint8_t* p = st.main_buffer;
        for (int32_t i = 0; i < st.main_count; ++i) {
            string_descriptor* s = st.main_list[i];
            if (s == string_free_marker) continue;
            // Gaps of up to the slack stay: moving such a string gains little.
            if (s->text - p > string_slack) {
                if (s->length != 0) std::memmove(p, s->text, static_cast<size_t>(s->length));
                s->text = p;
            }
            // The next text is packed against where this one really ends, whether or not it was
            // moved. main_used therefore ends up right behind the last live text, without slack.
            p = s->text + s->length;
            st.main_used = static_cast<int32_t>(p - st.main_buffer);
        }
    }
    // Counting the live text twice makes the buffer grow once it is about half full, even if need
    // would fit, so that compactions stay rare. With size 1048576, need 1032 and 600000 bytes
    // live, wanted is 1201064, and the new size is 1032 + 2097152 = 2098184.
    int64_t wanted = need + 2 * static_cast<int64_t>(st.main_used) + string_slack;
    if (wanted < st.main_size) return;
    int64_t size = need + 2 * static_cast<int64_t>(st.main_size);
    if (size > st.main_size_limit) exhausted(error_codes::string_main_buffer_out_of_memory);
    // Texts are rebased by their offsets from the old start, taken as numbers:
    // the old block is gone once realloc has moved it.
    auto old_start = reinterpret_cast<uintptr_t>(st.main_buffer);
    void* grown = std::realloc(st.main_buffer, static_cast<size_t>(size));
    if (grown == nullptr) exhausted(error_codes::string_main_buffer_out_of_memory);
    st.main_buffer = static_cast<uint8_t*>(grown);
    st.main_size = static_cast<int32_t>(size);
    for (int32_t i = 0; i < st.main_count; ++i) {
        string_descriptor* s = st.main_list[i];
        if (s == string_free_marker) continue;
        s->text = st.main_buffer + (reinterpret_cast<uintptr_t>(s->text) - old_start);
    }
}

// Unlike the main buffer, the low block has a fixed size and is packed without gaps; if need still
// does not fit below low_top, the store is exhausted. Each moved string has its low record
// rewritten, since the record holds the text offset.
void compact_low(int64_t need) {
    string_store_record& st = string_store;
    uint8_t* p = st.low_block + string_low_text_start;
    st.low_used = string_low_text_start;
    for (int32_t i = 0; i < st.low_count; ++i) {
        string_descriptor* s = st.low_list[i];
        if (s == string_free_marker) continue;
        if (s->text != p) {
            if (s->length != 0) std::memmove(p, s->text, static_cast<size_t>(s->length));
            s->text = p;
            write_low_record(s);
        }
        p += s->length;
        st.low_used += s->length;
    }
    if (st.low_used + need > st.low_top) exhausted(error_codes::string_low_block_out_of_memory);
}

void compact(const string_descriptor* s, int64_t need) {
    if (s->in_low_block)
        compact_low(need);
    else
        compact_main(need);
}

// Region strings can be written through; external and fixed-length ones are
// in no list.
bool in_region(const string_descriptor* s) {
    return !s->external_text && !s->fixed_length;
}

// Such a temporary may be changed directly and returned as the result. Low-block temporaries are
// excluded, so their results are built as new main-buffer strings.
bool consumable_in_place(const string_descriptor* s) {
    return s->temporary && in_region(s) && !s->in_low_block;
}

// The caller must have made sure that dest has room. memmove allows the two texts to overlap, and
// the zero test avoids passing it the null text an empty external string may have.
void assign_copy(string_descriptor* dest, const string_descriptor* src) {
    if (src->length != 0) std::memmove(dest->text, src->text, static_cast<size_t>(src->length));
    dest->length = src->length;
}

// dest's region text cannot hold src in place: move it to the region's end.
void relocate(string_descriptor* dest, const string_descriptor* src) {
    // dest's old entry is freed before any compaction, so its outdated text is not carried along.
    // dest rejoins the list at the end, which matches its new position behind the other texts.
    region r = region_of(dest);
    (*r.list)[dest->list_index] = string_free_marker;
    if (static_cast<int64_t>(*r.used) + src->length > r.limit) {
        compact(dest, src->length);
        r = region_of(dest);
    }
    list_add(r, dest);
    dest->text = r.start + *r.used;
    dest->length = src->length;
    *r.used += src->length;
    // src may have been moved by the compaction; its descriptor follows.
    if (src->length != 0) std::memmove(dest->text, src->text, static_cast<size_t>(src->length));
}

// src is longer than dest: grow dest in place when nothing lies in the way.
void assign_longer(string_descriptor* dest, const string_descriptor* src) {
    region r = region_of(dest);
    string_descriptor** list = *r.list;
    int64_t new_end = (dest->text - r.start) + static_cast<int64_t>(src->length);
    // As the last entry, dest has no text behind it and only the region's limit bounds its growth.
    if (dest->list_index == *r.count - 1) {
        if (new_end > r.limit) return relocate(dest, src);
        assign_copy(dest, src);
        *r.used = static_cast<int32_t>(new_end);
        return;
    }
    // The first live entry behind dest decides: if the longer text would reach past that entry's
    // start, dest must move. Otherwise it grows into the gap, and the used offset stays as it is
    // because later texts still define it.
    for (int32_t i = dest->list_index + 1; i < *r.count; ++i) {
        string_descriptor* e = list[i];
        if (e == string_free_marker) continue;
        if (e == src && src->temporary) continue;
        if (dest->text + src->length > e->text) return relocate(dest, src);
        assign_copy(dest, src);
        return;
    }
    // Only free entries (and src, about to be freed) follow dest: drop them.
    *r.count = dest->list_index + 1;
    if (new_end > r.limit) return relocate(dest, src);
    assign_copy(dest, src);
    *r.used = static_cast<int32_t>(new_end);
}

// dest (a region string) takes over src's text and list entry.
void take_over(string_descriptor* dest, string_descriptor* src) {
    string_store_record& st = string_store;
    string_descriptor** list = *region_of(dest).list;
    list[dest->list_index] = string_free_marker;
    list[src->list_index] = dest;
    dest->list_index = src->list_index;
    st.temporary_list[src->temporary_index] = string_free_marker;
    if (src->temporary_index == st.temporary_count - 1) --st.temporary_count;
    dest->text = src->text;
    dest->length = src->length;
    release_descriptor(src);
    write_low_record(dest);
}

string_descriptor* new_external(const char* text, int32_t length) {
    string_descriptor* d = allocate_descriptor();
    d->text = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    d->length = text == nullptr ? 0 : length;
    d->external_text = 1;
    push_temporary(d);
    return d;
}

// Compares the shared length bytewise, and if that part is equal the shorter string comes first:
// "AB" is less than "ABC". Skipping memcmp for zero bytes also covers empty strings with null
// text.
int32_t compare(const string_descriptor* a, const string_descriptor* b) {
    int32_t n = a->length < b->length ? a->length : b->length;
    if (n > 0) {
        int c = std::memcmp(a->text, b->text, static_cast<size_t>(n));
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a->length == b->length) return 0;
    return a->length < b->length ? -1 : 1;
}

int32_t truth(bool b) {
    return b ? -1 : 0;
}

// A derived result that differs from s: s itself when it is a main-buffer
// temporary (changed in place), else a new temporary copy with s freed.
string_descriptor* derived_target(string_descriptor* s) {
    if (consumable_in_place(s)) return s;
    string_descriptor* r = string_new(s->length, 1);
    // string_new may have moved s's text by compaction; read it afterwards.
    if (s->length != 0) std::memcpy(r->text, s->text, static_cast<size_t>(s->length));
    if (s->temporary) string_free(s);
    return r;
}

} // namespace

string_descriptor* const string_free_marker = &free_marker_record;

void string_store_init(const string_store_sizes& sizes) {
    string_store_record& st = string_store;
    // Only tests start the store twice; every string of the earlier store is
    // gone with its storage.
    for (void* chunk = st.current_chunk; chunk != nullptr;) {
        // The link lies inside the chunk, so it must be read before the chunk is freed.
        void* previous = *static_cast<void**>(chunk);
        std::free(chunk);
        chunk = previous;
    }
    std::free(st.free_stack);
    std::free(st.main_buffer);
    std::free(st.main_list);
    std::free(st.low_list);
    std::free(st.temporary_list);
    st = string_store_record{};
    st.descriptors_per_chunk = sizes.descriptors_per_chunk;
    st.capacity_limit = sizes.capacity_limit;
    st.main_size_limit = sizes.main_size_limit;
    st.free_capacity = sizes.free_stack_capacity;
    st.free_stack = allocate_entries(st.free_capacity);
    st.main_size = sizes.main_size;
    st.main_buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(st.main_size)));
    st.main_capacity = sizes.main_list_capacity;
    st.main_list = allocate_entries(st.main_capacity + 1);
    // The low block is part of the emulated memory, so it is neither allocated nor cleared here.
    st.low_block = conventional_memory + conventional_address::string_low_block;
    st.low_used = string_low_text_start;
    st.low_top = string_low_block_size;
    st.low_capacity = sizes.low_list_capacity;
    st.low_list = allocate_entries(st.low_capacity + 1);
    st.temporary_capacity = sizes.temporary_capacity;
    st.temporary_list = allocate_entries(st.temporary_capacity + 1);
    // Slot 0 stays null from calloc. Index 0 can then mean "not listed", and the trimming loop in
    // string_free stops there.
    st.temporary_count = 1;
    if (st.free_stack == nullptr || st.main_list == nullptr || st.low_list == nullptr ||
        st.temporary_list == nullptr || st.main_buffer == nullptr)
        exhausted(error_codes::string_main_buffer_out_of_memory);
    string_permanent_empty = nullptr;
    string_permanent_space = nullptr;
    string_permanent_unknown_opcode = nullptr;
}

// Sets low_top outright, so it must run before the first low record is placed; a later call would
// clear the top bytes and let new records overwrite existing ones.
void string_store_reserve_low_top() {
    string_store_record& st = string_store;
    st.low_top = string_low_block_size - 8;
    std::memset(st.low_block + st.low_top, 0, 8);
}

void string_create_permanent_strings() {
    string_permanent_empty = string_new_low(0, 0);
    string_permanent_space = string_new_low(1, 0);
    string_permanent_space->text[0] = ' ';
    write_low_record(string_permanent_space);
    static constexpr char opcode_text[] = "Unknown Opcode (  )";
    string_permanent_unknown_opcode = string_new(sizeof opcode_text - 1, 0);
    std::memcpy(string_permanent_unknown_opcode->text, opcode_text, sizeof opcode_text - 1);
}

// Reserves 32 bytes of slack behind the text so that a later assignment can often grow it in
// place. In an empty buffer a string of length 5 starts at 0 and leaves main_used at 37. A
// negative length counts as 0. Any existing main-buffer text may move during this call.
string_descriptor* string_new(int32_t length, int32_t temporary) {
    string_store_record& st = string_store;
    if (length < 0) length = 0;
    if (static_cast<int64_t>(st.main_used) + length + string_slack > st.main_size)
        compact_main(static_cast<int64_t>(length) + string_slack);
    string_descriptor* d = allocate_descriptor();
    d->length = length;
    d->text = st.main_buffer + st.main_used;
    st.main_used += length + string_slack;
    list_add(main_region(), d);
    if (temporary) push_temporary(d);
    return d;
}

// Texts grow upward and records downward in the same block, so low_used must not pass low_top.
// Texts get no slack here.
string_descriptor* string_new_low(int32_t length, int32_t temporary) {
    string_store_record& st = string_store;
    if (length < 0) length = 0;
    if (static_cast<int64_t>(st.low_used) + length > st.low_top) compact_low(length);
    string_descriptor* d = allocate_descriptor();
    d->length = length;
    d->text = st.low_block + st.low_used;
    st.low_used += length;
    d->in_low_block = 1;
    list_add(low_region(), d);
    if (temporary) {
        push_temporary(d);
        return d;
    }
    // The record takes four bytes beyond the length tested above, so the room is checked again. In
    // the start-up order, the first record lands at 65528 - 4 = 65524.
    st.low_top -= 4;
    if (st.low_top < st.low_used) exhausted(error_codes::string_low_records_out_of_memory);
    d->low_record = st.low_block + st.low_top;
    d->low_record_offset = static_cast<uint16_t>(st.low_top);
    write_low_record(d);
    return d;
}

// The caller's text must outlive the descriptor, which merely points at it.
string_descriptor* string_from_nul_text(const char* text) {
    return new_external(text, text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text)));
}

string_descriptor* string_from_text(const char* text, int32_t length) {
    return new_external(text, length < 0 ? 0 : length);
}

// An already listed string keeps its slot; adding it twice would leave a stale entry behind once
// it is freed.
string_descriptor* string_make_temporary(string_descriptor* s) {
    if (s->temporary_index == 0) push_temporary(s);
    s->temporary = 1;
    return s;
}

// Removes s from its lists and puts the descriptor on the free stack, from which the next new
// string may take it, so no pointer to s may be used afterwards.
void string_free(string_descriptor* s) {
    string_store_record& st = string_store;
    if (s->temporary_index != 0) {
        // Free slots at the end are dropped at once, so temporaries freed in reverse order bring
        // the count straight back down.
        st.temporary_list[s->temporary_index] = string_free_marker;
        while (st.temporary_list[st.temporary_count - 1] == string_free_marker)
            --st.temporary_count;
    }
    if (!in_region(s)) {
        release_descriptor(s);
        return;
    }
    if (s->in_low_block) {
        // low_used is not lowered here; the space is recovered when compact_low next runs.
        st.low_list[s->list_index] = string_free_marker;
        if (s->list_index == st.low_count - 1) --st.low_count;
        release_descriptor(s);
        return;
    }
    // s may lie beyond main_count when an in-place growth dropped it from the
    // list's tail just before freeing it.
    st.main_list[s->list_index] = string_free_marker;
    while (st.main_count > 0 && st.main_list[st.main_count - 1] == string_free_marker)
        --st.main_count;
    if (st.main_count == 0) {
        st.main_used = 0;
    } else {
        // The free space now starts behind the last live text plus its slack. With fresh strings
        // of length 5 at 0 and length 10 at 37, main_used is 79, and freeing the second brings it
        // back to 37. Strings placed by assignment may lie closer than the slack to the buffer's
        // end, hence the cap.
        const string_descriptor* last = st.main_list[st.main_count - 1];
        int64_t used =
            (last->text - st.main_buffer) + static_cast<int64_t>(last->length) + string_slack;
        st.main_used = static_cast<int32_t>(used < st.main_size ? used : st.main_size);
    }
    release_descriptor(s);
}

// Unwinds from the newest temporary down. mark must come from temporary_count() and so be at least
// 1, which keeps slot 0 out of the loop. Passing value through lets a comparison of temporaries be
// an argument: it is evaluated before they are freed.
int32_t string_release_temporaries(int32_t mark, int32_t value) {
    string_store_record& st = string_store;
    while (static_cast<uint32_t>(st.temporary_count) > static_cast<uint32_t>(mark)) {
        --st.temporary_count;
        string_descriptor* s = st.temporary_list[st.temporary_count];
        if (s != string_free_marker) string_free(s);
    }
    return value;
}

string_descriptor* string_assign(string_descriptor* dest, string_descriptor* src) {
    // Assigning a string to itself changes nothing, and must not free it.
    if (dest == src) return dest;
    // Tested first because fixed-length strings are in no list and must not reach the region code
    // below. With length 5, "AB" is stored as "AB" and three spaces, and "ABCDEFG" is cut to
    // "ABCDE".
    if (dest->fixed_length) {
        int32_t n = src->length < dest->length ? src->length : dest->length;
        if (n > 0) std::memmove(dest->text, src->text, static_cast<size_t>(n));
        if (n < dest->length)
            std::memset(dest->text + n, ' ', static_cast<size_t>(dest->length - n));
    } else {
        if (dest->external_text) {
            // The text belongs to someone else and must not be written: dest
            // becomes a main-buffer string with no text yet.
            dest->external_text = 0;
            // dest joins the main list only after the possible compaction, which would otherwise
            // treat its null text as a place in the buffer.
            dest->in_low_block = 0;
            dest->text = nullptr;
            dest->length = 0;
            string_store_record& st = string_store;
            if (static_cast<int64_t>(st.main_used) + src->length > st.main_size)
                compact_main(src->length);
            list_add(main_region(), dest);
            dest->text = st.main_buffer + st.main_used;
            st.main_used += src->length;
            assign_copy(dest, src);
        } else if (src->temporary && src->temporary_index != 0 && in_region(src) &&
                   src->in_low_block == dest->in_low_block) {
            // take_over has already released src and updated the low record, so the shared ending
            // below must be skipped; it would free src a second time.
            take_over(dest, src);
            return dest;
        } else if (src->length <= dest->length) {
            // The text keeps its start, and the bytes left over behind it can serve a later
            // in-place growth.
            assign_copy(dest, src);
        } else {
            assign_longer(dest, src);
        }
    }
    if (src->temporary) string_free(src);
    write_low_record(dest);
    return dest;
}

// If one operand is empty the other is returned itself, not a copy, so the result may be a
// variable. An empty temporary passed over this way stays listed until its statement releases it.
string_descriptor* string_concat(string_descriptor* a, string_descriptor* b) {
    if (b->length == 0) return a;
    if (a->length == 0) return b;
    string_descriptor* r = string_new(a->length + b->length, 1);
    // Read the operands only now: making r may have compacted their texts.
    std::memcpy(r->text, a->text, static_cast<size_t>(a->length));
    std::memcpy(r->text + a->length, b->text, static_cast<size_t>(b->length));
    if (a->temporary) string_free(a);
    // The same temporary may be passed as both operands and must be freed just once.
    if (b->temporary && b != a) string_free(b);
    return r;
}

int32_t string_equal(const string_descriptor* a, const string_descriptor* b) {
    return truth(compare(a, b) == 0);
}
int32_t string_not_equal(const string_descriptor* a, const string_descriptor* b) {
    return truth(compare(a, b) != 0);
}
int32_t string_less(const string_descriptor* a, const string_descriptor* b) {
    return truth(compare(a, b) < 0);
}
int32_t string_greater(const string_descriptor* a, const string_descriptor* b) {
    return truth(compare(a, b) > 0);
}
int32_t string_less_equal(const string_descriptor* a, const string_descriptor* b) {
    return truth(compare(a, b) <= 0);
}
int32_t string_greater_equal(const string_descriptor* a, const string_descriptor* b) {
    return truth(compare(a, b) >= 0);
}

// Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41). Bytes outside a to z stay unchanged,
// including those above 127. An empty s is returned as it is, even when it is a variable.
string_descriptor* string_upper(string_descriptor* s) {
    if (s->length == 0) return s;
    string_descriptor* r = derived_target(s);
    for (int32_t i = 0; i < r->length; ++i)
        if (r->text[i] >= 'a' && r->text[i] <= 'z') r->text[i] &= static_cast<uint8_t>(~0x20);
    return r;
}

// The reverse of string_upper: setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
string_descriptor* string_lower(string_descriptor* s) {
    if (s->length == 0) return s;
    string_descriptor* r = derived_target(s);
    for (int32_t i = 0; i < r->length; ++i)
        if (r->text[i] >= 'A' && r->text[i] <= 'Z') r->text[i] |= 0x20;
    return r;
}

namespace {
// Clamps count to the range from 0 to the string's length, so the copies below stay inside the
// text.
int32_t limited_count(const string_descriptor* s, int32_t count) {
    if (count > s->length) count = s->length;
    return count < 0 ? 0 : count;
}
} // namespace

string_descriptor* string_left(string_descriptor* s, int32_t count) {
    count = limited_count(s, count);
    // Nothing is cut off, so s itself comes back, and it may be a variable rather than a
    // temporary.
    if (count == s->length) return s;
    if (consumable_in_place(s)) {
        s->length = count;
        return s;
    }
    string_descriptor* r = string_new(count, 1);
    if (count != 0) std::memcpy(r->text, s->text, static_cast<size_t>(count));
    if (s->temporary) string_free(s);
    return r;
}

string_descriptor* string_right(string_descriptor* s, int32_t count) {
    count = limited_count(s, count);
    if (count == s->length) return s;
    if (consumable_in_place(s)) {
        // Only the start moves: for "HELLO" and count 2 it advances by 3, to "LO". It stays within
        // the string's old range, so the list keeps its ascending order, and compaction can later
        // close the gap in front.
        s->text += s->length - count;
        s->length = count;
        return s;
    }
    string_descriptor* r = string_new(count, 1);
    if (count != 0) std::memcpy(r->text, s->text + (s->length - count), static_cast<size_t>(count));
    if (s->temporary) string_free(s);
    return r;
}

string_descriptor* string_from_code(int32_t code) {
    if (code < 0 || code > 255) {
        // The empty result exists before the error is raised, so the caller still gets a valid
        // string if raise_error returns.
        string_descriptor* r = string_new(0, 1);
        raise_error(error_codes::illegal_function_call);
        return r;
    }
    string_descriptor* r = string_new(1, 1);
    r->text[0] = static_cast<uint8_t>(code);
    return r;
}
