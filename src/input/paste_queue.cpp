#include "input/paste_queue.h"

#include "input/keyboard.h"

#include "base/statement_frame.h"
#include "screen/codepage_437_text.h"

#include <cstring>

namespace {

struct paste_queue_record {
    uint8_t codes[paste_capacity] = {};
    int32_t first = 0, count = 0;
    paste_encoding encoding = paste_encoding::utf8;
    // A UTF-8 sequence cut by the end of a piece, completed by the next.
    char partial[4] = {};
    int32_t partial_length = 0;
    // The piece before ended with CR: an LF starting this one is its pair.
    bool after_cr = false;
    // Characters this paste has added: no paste adds more than the capacity,
    // however slowly its pieces come.
    int32_t added = 0;
};
paste_queue_record paste;

constexpr uint8_t enter = 13, tab = 9;

bool full() {
    return paste.count == paste_capacity || paste.added == paste_capacity;
}

void add_code(uint8_t code) {
    if (full()) return;
    paste.codes[(paste.first + paste.count) % paste_capacity] = code;
    ++paste.count;
    ++paste.added;
}

// One character of the text; true when it was added.
bool add_character(char32_t c) {
    if (c == '\n' && paste.after_cr) {
        paste.after_cr = false;
        return false;
    }
    paste.after_cr = c == '\r';
    int32_t before = paste.count;
    if (c == '\r' || c == '\n') {
        add_code(enter);
    } else if (c == '\t') {
        add_code(tab);
    } else {
        // Control characters have no code; the pictures of the control
        // codes that are keys (8 Backspace, 13 Enter) must not press them.
        int32_t code = codepage_437_from_unicode(c);
        if (code >= 0 && types_as_character(code)) add_code(static_cast<uint8_t>(code));
    }
    return paste.count != before;
}

} // namespace

void paste_begin(paste_encoding encoding) {
    paste.encoding = encoding;
    paste.partial_length = 0;
    paste.after_cr = false;
    paste.added = 0;
}

int32_t paste_text(const char* text, size_t length) {
    int32_t added = 0;
    if (paste.encoding == paste_encoding::latin1) {
        for (size_t i = 0; i < length && !full(); ++i)
            added += add_character(static_cast<unsigned char>(text[i]));
        return added;
    }
    size_t i = 0;
    if (paste.partial_length > 0) {
        // The bytes the last piece ended with, followed by enough of this
        // one to finish any sequence they begin.
        char joined[sizeof paste.partial + 4];
        auto kept = static_cast<size_t>(paste.partial_length);
        size_t taken = length < 4 ? length : 4;
        std::memcpy(joined, paste.partial, kept);
        std::memcpy(joined + kept, text, taken);
        paste.partial_length = 0;
        const char* p = joined;
        const char* end = joined + kept + taken;
        while (p < joined + kept) {
            char32_t c = next_utf8_character(&p, end);
            if (c == incomplete_utf8) { // this piece was shorter still
                paste.partial_length = static_cast<int32_t>(end - p);
                std::memcpy(paste.partial, p, static_cast<size_t>(paste.partial_length));
                return added;
            }
            added += add_character(c);
        }
        i = static_cast<size_t>(p - joined) - kept;
    }
    const char* p = text + i;
    const char* end = text + length;
    while (p < end && !full()) {
        char32_t c = next_utf8_character(&p, end);
        if (c == incomplete_utf8) {
            paste.partial_length = static_cast<int32_t>(end - p);
            std::memcpy(paste.partial, p, static_cast<size_t>(paste.partial_length));
            break;
        }
        added += add_character(c);
    }
    return added;
}

int32_t paste_waiting() {
    return paste.count;
}

int32_t paste_feed() {
    int32_t typed = 0;
    while (paste.count > 0 && typed_key_count() < paste_ring_fill &&
           !(statement_frame.pause_flag.load(std::memory_order_acquire) & 1)) {
        uint8_t code = paste.codes[paste.first];
        paste.first = (paste.first + 1) % paste_capacity;
        --paste.count;
        type_pasted_key(code);
        ++typed;
    }
    return typed;
}

void paste_clear() {
    paste = paste_queue_record{};
}
