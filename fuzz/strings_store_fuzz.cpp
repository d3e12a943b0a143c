// Random sequences of string store operations against a plain model of the
// expected texts, on a store started with tiny sizes so that growth and
// compaction happen all the time.
#include "base/conventional_memory.h"
#include "platform/fake_platform.h"
#include "strings/string_store.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A trap, unlike assert, also stops builds with NDEBUG, and the fuzzer then keeps the input as a
// crash.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct entry {
    string_descriptor* s;
    std::string text;
};

std::string text_of(const string_descriptor* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

// operand() indexes this with pick(5), so adding or removing an entry means changing that number
// too.
const char* const literals[] = {"", "i", " ", "irj be egy szamot!",
                                "0123456789012345678901234567890123456789"};

// Past the end next() gives 0 without moving, so an operation begun on the last byte still
// finishes, with zeros for its remaining choices.
struct reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fuzzer calls this function many times in one process: the platform goes in once, but the
    // store is started anew each time, to match the empty model.
    static bool platform_installed = false;
    if (!platform_installed) {
        install_fake_platform();
        platform_installed = true;
    }
    string_store_sizes sizes;
    sizes.main_size = 64;
    sizes.main_list_capacity = 2;
    sizes.low_list_capacity = 2;
    sizes.temporary_capacity = 2;
    sizes.free_stack_capacity = 1;
    sizes.descriptors_per_chunk = 3;
    string_store_init(sizes);

    std::vector<entry> live; // variables and temporaries the model knows
    std::vector<int32_t> marks;
    // Total length of the low-block texts, counted anew after each operation. It keeps the random
    // choices from piling up text in the low block.
    int32_t low_bytes = 0;
    reader in{data, size};
    // Uses up one input byte (none when n is 0) and gives 0 to n - 1: byte 200 with n = 48 gives
    // 8. Results never pass 255, however large n is.
    auto pick = [&](size_t n) { return n == 0 ? 0 : in.next() % n; };
    // Gives live.size() for an unknown descriptor, so the result may index live directly only when
    // the descriptor is sure to be there.
    auto find = [&](const string_descriptor* s) {
        for (size_t i = 0; i < live.size(); ++i)
            if (live[i].s == s) return i;
        return live.size();
    };
    auto drop = [&](const string_descriptor* s) {
        size_t i = find(s);
        if (i < live.size()) live.erase(live.begin() + static_cast<long>(i));
    };
    // Whatever it returns has an entry in live: one picked from there, a literal, or a new string
    // of 0 to 47 input bytes. The push may move entries, so no reference into live may be held
    // across a call.
    auto operand = [&]() -> string_descriptor* {
        if (!live.empty() && pick(2)) return live[pick(live.size())].s;
        if (pick(2)) {
            const char* lit = literals[pick(5)];
            string_descriptor* s = string_from_nul_text(lit);
            live.push_back({s, lit});
            return s;
        }
        std::string t(pick(48), '\0');
        for (auto& c : t) c = static_cast<char>(in.next());
        bool low = pick(4) == 0 && low_bytes < 30000;
        string_descriptor* s = low ? string_new_low(static_cast<int32_t>(t.size()), 1)
                                   : string_new(static_cast<int32_t>(t.size()), 1);
        if (!t.empty()) std::memcpy(s->text, t.data(), t.size());
        live.push_back({s, t});
        return s;
    };

    while (!in.done() && live.size() < 400) {
        switch (pick(10)) {
        case 0: {
            bool low = pick(6) == 0 && low_bytes < 30000;
            string_descriptor* v = low ? string_new_low(0, 0) : string_new(0, 0);
            live.push_back({v, ""});
            break;
        }
        case 1:
        case 2: {
            if (live.empty()) break;
            string_descriptor* dest = live[pick(live.size())].s;
            if (dest->temporary || (dest->in_low_block && low_bytes > 20000)) break;
            string_descriptor* src = operand();
            // Copied because drop() may erase the source's entry; that also shifts later ones, so
            // dest is looked up again afterwards.
            std::string t = live[find(src)].text;
            string_assign(dest, src);
            if (src != dest && src->temporary) drop(src);
            live[find(dest)].text = t;
            break;
        }
        case 3: {
            string_descriptor* a = operand();
            string_descriptor* b = operand();
            std::string t = live[find(a)].text + live[find(b)].text;
            if (t.size() > 4096) break; // self-joins would double without end
            string_descriptor* r = string_concat(a, b);
            // The result may be one of the operands; then both keep their entries, and the check
            // after the round wants their texts unchanged. Otherwise temporaries among the
            // operands count as used up and leave the model.
            if (r != a && r != b) {
                if (a->temporary) drop(a);
                if (b != a && b->temporary) drop(b);
                live.push_back({r, t});
            }
            break;
        }
        case 4: {
            if (live.empty()) break;
            size_t i = pick(live.size());
            string_free(live[i].s);
            live.erase(live.begin() + static_cast<long>(i));
            break;
        }
        case 5: marks.push_back(temporary_count()); break;
        case 6: {
            // With no mark saved, temporaries with index 1 or more go. A mark can be out of date:
            // with 5 saved and a count of 3 by now, the model expects nothing to be freed.
            int32_t mark = marks.empty() ? 1 : marks.back();
            if (!marks.empty()) marks.pop_back();
            std::vector<string_descriptor*> freed;
            // Gathered before the release, while the indexes still describe the old list, and
            // dropped after this loop, since erasing from live would upset the iteration.
            for (auto& e : live)
                if (e.s->temporary && e.s->temporary_index >= mark) freed.push_back(e.s);
            // The second argument has to come back unchanged as the result.
            check(string_release_temporaries(mark, 9) == 9);
            for (auto* s : freed) drop(s);
            break;
        }
        case 7: {
            // Comparisons read their operands and free nothing.
            string_descriptor* a = operand();
            string_descriptor* b = operand();
            // References are taken only after both operand() calls, as the second may grow live
            // and move the first text.
            const std::string& x = live[find(a)].text;
            const std::string& y = live[find(b)].text;
            int c = x.compare(y); // char_traits<char> compares bytes as unsigned
            auto truth = [](bool t) { return t ? -1 : 0; };
            check(string_equal(a, b) == truth(c == 0));
            check(string_not_equal(a, b) == truth(c != 0));
            check(string_less(a, b) == truth(c < 0));
            check(string_greater(a, b) == truth(c > 0));
            check(string_less_equal(a, b) == truth(c <= 0));
            check(string_greater_equal(a, b) == truth(c >= 0));
            break;
        }
        case 8: {
            if (pick(2) || live.empty()) {
                uint8_t code = in.next();
                live.push_back({string_from_code(code), std::string(1, static_cast<char>(code))});
            } else {
                // A variable made a temporary goes with the next release.
                string_descriptor* v = live[pick(live.size())].s;
                string_make_temporary(v);
                check(v->temporary);
            }
            break;
        }
        default: {
            string_descriptor* s = operand();
            std::string t = live[find(s)].text;
            // Goes up to one more than the length, to ask for too much: a text of 3 allows 0 to 4,
            // and 4 is cut to k = 3. Uncut, t.size() - k would wrap around and substr would throw.
            int32_t count = static_cast<int32_t>(pick(t.size() + 2));
            size_t k =
                count > static_cast<int32_t>(t.size()) ? t.size() : static_cast<size_t>(count);
            string_descriptor* r = nullptr;
            std::string expected;
            switch (pick(4)) {
            case 0:
                r = string_left(s, count);
                expected = t.substr(0, k);
                break;
            case 1:
                r = string_right(s, count);
                expected = t.substr(t.size() - k);
                break;
            case 2:
                r = string_upper(s);
                expected = t;
                for (char& c : expected)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                break;
            default:
                r = string_lower(s);
                expected = t;
                for (char& c : expected)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                break;
            }
            // When the same descriptor comes back, its entry just takes the new text; otherwise a
            // temporary source counts as used up.
            if (r != s && s->temporary) drop(s);
            if (r != s) live.push_back({r, ""});
            live[find(r)].text = expected;
            break;
        }
        }
        low_bytes = 0;
        for (auto& e : live) {
            check(text_of(e.s) == e.text);
            if (e.s->in_low_block) low_bytes += e.s->length;
            if (e.s->external_text) continue;
            string_descriptor** list =
                e.s->in_low_block ? string_store.low_list : string_store.main_list;
            int32_t count = e.s->in_low_block ? string_store.low_count : string_store.main_count;
            check(e.s->list_index < count && list[e.s->list_index] == e.s);
            if (e.s->temporary)
                check(e.s->temporary_index < temporary_count() &&
                      string_store.temporary_list[e.s->temporary_index] == e.s);
        }
        // Texts must lie in list order without overlap: 10 bytes at offset 0 put the next text at
        // 10 or later. Freed slots hold the marker and are passed over.
        const uint8_t* end = nullptr;
        for (int32_t i = 0; i < string_store.main_count; ++i) {
            const string_descriptor* d = string_store.main_list[i];
            if (d == string_free_marker) continue;
            check(end == nullptr || d->text >= end);
            end = d->text + d->length;
        }
        check(string_store.main_used <= string_store.main_size);
    }
    return 0;
}
