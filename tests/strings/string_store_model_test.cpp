// A long random sequence of store operations checked after every step
// against a plain model (descriptor -> expected text), with the store's
// invariants asserted. The store starts with tiny sizes so that list growth,
// buffer compaction and buffer growth happen all the time.
#include "strings/string_store.h"

#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Goes by length, since the random texts can contain zero bytes.
std::string text_of(const string_descriptor* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

// Literal texts live for the whole run (external strings point at them).
const std::array<const char*, 6> literals = {
    "",  "i",
    "n", "irj be egy szamot!",
    " ", "a considerably longer literal text of sixty-odd bytes, ok?"};

// A fixed-length string whose eight bytes live here, outside the store's blocks, so the list
// checks skip it.
struct fixed_buffer {
    std::array<uint8_t, 8> bytes{};
    string_descriptor descriptor{};
};

// Drives the store with random operations and mirrors each one in a map from descriptor to
// expected text. An operation first works out the expected text from the map, then calls the
// store, then drops consumed temporaries from the map and records the result. check() then
// compares both sides. The store and its permanent strings must exist before run(), and the map
// holds pointers into this object, so it must not be copied or moved once running.
class store_model {
  public:
    explicit store_model(uint32_t seed) : rng(seed) {}

    void run(int steps) {
        for (auto& f : fixed) {
            f.descriptor.text = f.bytes.data();
            f.descriptor.length = static_cast<int32_t>(f.bytes.size());
            f.descriptor.fixed_length = 1;
            std::memset(f.bytes.data(), ' ', f.bytes.size());
            model[&f.descriptor] = std::string(f.bytes.size(), ' ');
        }
        model[string_permanent_empty] = "";
        model[string_permanent_space] = " ";
        model[string_permanent_unknown_opcode] = "Unknown Opcode (  )";
        for (step = 0; step < steps; ++step) {
            one_step();
            check();
            // An ASSERT in check() only leaves check(), so the loop has to look for the failure
            // itself.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // Counts of the paths taken, which the test later requires to be above zero so that a run
    // cannot pass without reaching them.
    int main_compactions = 0, main_growths = 0, low_compactions = 0, relocations = 0, in_place = 0,
        take_overs = 0;

  private:
    std::mt19937 rng;
    int step = 0;
    int op = 0;
    std::map<string_descriptor*, std::string> model;
    std::array<fixed_buffer, 3> fixed;
    // Remembered temporary counts. A mark can be higher than the present count once a release to a
    // lower one has happened.
    std::vector<int32_t> marks;
    int low_variables_made = 0;
    // Recomputed by check() after each step, so during a step it holds the total from the step
    // before.
    int32_t low_text_bytes = 0;

    // Gives 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    std::string random_text(int max_length) {
        std::string t(static_cast<size_t>(pick(max_length + 1)), '\0');
        // Covers all byte values, so zero bytes and bytes above 127 reach the comparisons and case
        // conversions.
        for (auto& c : t) c = static_cast<char>(pick(256));
        return t;
    }

    bool is_fixed(const string_descriptor* s) const { return s->fixed_length != 0; }
    bool is_permanent(const string_descriptor* s) const {
        return s == string_permanent_empty || s == string_permanent_space ||
               s == string_permanent_unknown_opcode;
    }

    // The map is ordered by address, so which string a given seed picks can depend on where the
    // descriptors lie.
    std::vector<string_descriptor*> all(bool (*want)(const string_descriptor*)) {
        std::vector<string_descriptor*> v;
        for (auto& [d, t] : model)
            if (want(d)) v.push_back(d);
        return v;
    }
    string_descriptor* any_of(const std::vector<string_descriptor*>& v) {
        // Null for an empty list, which also keeps pick() from being called with 0.
        return v.empty() ? nullptr : v[static_cast<size_t>(pick(static_cast<int>(v.size())))];
    }
    string_descriptor* any_string() {
        return any_of(all([](const string_descriptor*) { return true; }));
    }
    string_descriptor* any_temporary() {
        return any_of(all([](const string_descriptor* s) { return s->temporary != 0; }));
    }
    // Leaves out temporaries, fixed strings and the three permanent strings, because callers
    // assign to the result or free it.
    string_descriptor* any_variable() {
        return any_of(all([](const string_descriptor* s) {
            return s->temporary == 0 && s->fixed_length == 0 && s != string_permanent_empty &&
                   s != string_permanent_space && s != string_permanent_unknown_opcode;
        }));
    }
    string_descriptor* any_fixed() { return &fixed[static_cast<size_t>(pick(3))].descriptor; }

    // Keeps the low block's live texts and never-reclaimed records small
    // enough that the block cannot fill up.
    int32_t low_length(int max_length) {
        int32_t n = pick(max_length + 1);
        // With 29000 bytes live, a draw of 1000 just fits, while 1500 would pass the limit and
        // becomes 0.
        if (low_text_bytes + n > 30000) n = 0;
        return n;
    }

    string_descriptor* make_temporary() {
        // One in four is an external literal, one in four a low-block string, and the rest are in
        // the main buffer.
        switch (pick(4)) {
        case 0: {
            const char* lit =
                literals[static_cast<size_t>(pick(static_cast<int>(literals.size())))];
            string_descriptor* s = string_from_nul_text(lit);
            model[s] = lit;
            return s;
        }
        case 1: {
            // Draws again until another kind comes up. Stopping at 20000 leaves room below the
            // 30000 limit for assignments to low variables.
            if (low_text_bytes > 20000) return make_temporary();
            std::string t = random_text(1500);
            t.resize(static_cast<size_t>(
                std::min<int32_t>(static_cast<int32_t>(t.size()), low_length(1500))));
            string_descriptor* s = string_new_low(static_cast<int32_t>(t.size()), 1);
            std::memcpy(s->text, t.data(), t.size());
            model[s] = t;
            return s;
        }
        default: {
            // One in four may reach 300 bytes, more than the 128 the main buffer starts with,
            // which forces growth.
            std::string t = random_text(pick(4) == 0 ? 300 : 40);
            string_descriptor* s = string_new(static_cast<int32_t>(t.size()), 1);
            std::memcpy(s->text, t.data(), t.size());
            model[s] = t;
            return s;
        }
        }
    }

    // The source of a consuming operation: an existing string, or a new temporary.
    string_descriptor* operand() {
        // About a third of operands are strings already in the model, so variables, permanent
        // strings and older temporaries are used as sources too.
        if (pick(3) == 0) {
            if (string_descriptor* s = any_string()) return s;
        }
        return make_temporary();
    }

    // Mirrors the rule that an operation frees its temporary operands, unless the operand itself
    // is the result. The flag is read after the store call, so this relies on a freed descriptor's
    // memory staying readable with its temporary flag unchanged.
    void consumed(string_descriptor* s, const string_descriptor* result) {
        if (s != result && s->temporary) model.erase(s);
    }

    void one_step() {
        int32_t main_used_before = string_store.main_used;
        int32_t main_size_before = string_store.main_size;
        int32_t low_used_before = string_store.low_used;
        // Repeated case labels act as weights: assignment has four of the twenty values,
        // comparison the last two.
        op = pick(20);
        switch (op) {
        case 0:
        case 1: {
            bool low = pick(8) == 0 && low_variables_made < 400;
            string_descriptor* v = low ? string_new_low(0, 0) : string_new(0, 0);
            if (low) ++low_variables_made;
            model[v] = "";
            break;
        }
        case 2:
        case 3: make_temporary(); break;
        case 4:
        case 5:
        case 6:
        case 7: {
            string_descriptor* dest = any_variable();
            if (dest == nullptr) break;
            string_descriptor* src = operand();
            // Copied before the call, because the assignment may free src.
            std::string expected = model[src];
            // Must be read after operand(): making a temporary can compact or grow a buffer and
            // move dest's text.
            uint8_t* old_text = dest->text;
            // A temporary that owns text in the same block as dest hands that text over without
            // copying, so dest must end up with src's old address.
            bool could_take_over = src->temporary && !src->external_text && !src->fixed_length &&
                                   src->in_low_block == dest->in_low_block && src != dest;
            uint8_t* src_text = src->text;
            if (dest->in_low_block &&
                low_text_bytes + static_cast<int32_t>(expected.size()) > 30000) {
                // Keep the low block from filling: give the text to a main variable instead.
                dest = string_new(0, 0);
                model[dest] = "";
                old_text = dest->text;
                // The flag so far required src to be in the low block and now requires the
                // opposite, so it ends up false. Such a step is counted by comparing addresses
                // only.
                could_take_over = could_take_over && !src->in_low_block;
            }
            EXPECT_EQ(string_assign(dest, src), dest);
            consumed(src, dest);
            model[dest] = expected;
            if (could_take_over) {
                EXPECT_EQ(dest->text, src_text) << "step " << step;
                ++take_overs;
            } else if (dest->text == old_text) {
                // Also counts a string assigned to itself.
                ++in_place;
            } else {
                ++relocations;
            }
            break;
        }
        case 8: {
            string_descriptor* dest = any_fixed();
            string_descriptor* src = operand();
            std::string expected = model[src];
            // A fixed string keeps its eight bytes: "i" is padded with seven blanks, and "irj be
            // egy szamot!" is cut to "irj be e".
            expected.resize(8, ' ');
            string_assign(dest, src);
            consumed(src, dest);
            model[dest] = expected;
            break;
        }
        case 9:
        case 10: {
            string_descriptor* a = operand();
            // Sometimes both operands are the same string, so a temporary must not be freed twice.
            string_descriptor* b = pick(6) == 0 ? a : operand();
            std::string expected = model[a] + model[b];
            string_descriptor* r = string_concat(a, b);
            // b is tested first, so two empty operands give a.
            if (model[b].empty())
                EXPECT_EQ(r, a);
            else if (model[a].empty())
                EXPECT_EQ(r, b);
            else
                EXPECT_TRUE(r->temporary);
            // An empty operand is left alone, even a temporary one.
            if (r != a && r != b) {
                consumed(a, r);
                if (b != a) consumed(b, r);
            }
            model[r] = expected;
            break;
        }
        case 11:
        case 12: {
            string_descriptor* s = pick(2) ? any_temporary() : any_variable();
            if (s == nullptr) break;
            model.erase(s);
            int32_t count_before = temporary_count();
            // These are read before the free, after which the descriptor no longer belongs to this
            // string.
            bool main = !s->in_low_block && !s->external_text;
            bool was_temporary = s->temporary;
            string_free(s);
            // Freeing a temporary trims every free slot at the top.
            if (was_temporary) {
                // The top slot is count - 1. A count of 1 means that no temporaries are left, as
                // slot 0 is never used.
                EXPECT_TRUE(temporary_count() == 1 ||
                            string_store.temporary_list[temporary_count() - 1] !=
                                string_free_marker)
                    << "step " << step;
            }
            EXPECT_LE(temporary_count(), count_before);
            if (main && string_store.main_count > 0) {
                EXPECT_NE(string_store.main_list[string_store.main_count - 1], string_free_marker)
                    << "step " << step;
            }
            // Once the last listed string is gone, the whole main buffer counts as free again.
            if (string_store.main_count == 0) {
                EXPECT_EQ(string_store.main_used, 0);
            }
            break;
        }
        case 13: marks.push_back(temporary_count()); break;
        case 14:
        case 15: {
            // Without a saved mark the release starts at slot 1 and takes all temporaries.
            int32_t mark = marks.empty() ? 1 : marks.back();
            // Half the time the mark stays and serves again for a later release.
            if (!marks.empty() && pick(2)) marks.pop_back();
            // From -500 to 499; the release must return it unchanged.
            int32_t value = pick(1000) - 500;
            // Collected beforehand, while flags and indexes still hold, and erased in a second
            // loop because erasing inside the first would invalidate its iterator.
            std::vector<string_descriptor*> freed;
            for (auto& [d, t] : model)
                if (d->temporary && d->temporary_index >= mark) freed.push_back(d);
            EXPECT_EQ(string_release_temporaries(mark, value), value);
            for (auto* d : freed) model.erase(d);
            // Releasing to mark 5 leaves at most slots 1 to 4, so the count is at most 5.
            EXPECT_LE(temporary_count(), std::max(mark, 1));
            break;
        }
        case 16:
        case 17: {
            string_descriptor* s = operand();
            std::string t = model[s];
            std::string expected = t;
            string_descriptor* r = nullptr;
            // Runs from -1 to one past the length, so both clamps are tried: for a text of 4
            // bytes, -1 acts as 0 and 5 as 4.
            int32_t count = pick(static_cast<int>(t.size()) + 3) - 1;
            size_t k =
                static_cast<size_t>(std::clamp<int32_t>(count, 0, static_cast<int32_t>(t.size())));
            switch (pick(4)) {
            case 0:
                // Only a to z change; bytes above 127 stay as they are.
                for (auto& c : expected)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                r = string_upper(s);
                break;
            case 1:
                for (auto& c : expected)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                r = string_lower(s);
                break;
            case 2:
                expected = t.substr(0, k);
                r = string_left(s, count);
                break;
            default:
                // With k at 0 this starts at the end of the text and gives an empty string.
                expected = t.substr(t.size() - k);
                r = string_right(s, count);
                break;
            }
            // The result may be s itself; if not, a source that is no temporary must yield a new
            // temporary.
            if (r != s && !s->temporary) {
                EXPECT_TRUE(r->temporary);
            }
            consumed(s, r);
            model[r] = expected;
            break;
        }
        default: {
            string_descriptor* a = any_string();
            string_descriptor* b = any_string();
            if (a == nullptr || b == nullptr) break;
            // Comparisons consume nothing, not even temporary operands, so the count must stay the
            // same.
            int32_t count = temporary_count();
            // The store's truth values are -1 for true and 0 for false.
            EXPECT_EQ(string_equal(a, b), model[a] == model[b] ? -1 : 0);
            std::string ta = model[a], tb = model[b];
            // Order goes by unsigned byte value, so byte 128 sorts after "z", and a text sorts
            // after its own prefix.
            auto ua = std::basic_string<unsigned char>(ta.begin(), ta.end());
            auto ub = std::basic_string<unsigned char>(tb.begin(), tb.end());
            EXPECT_EQ(string_less(a, b), ua < ub ? -1 : 0);
            EXPECT_EQ(string_greater_equal(a, b), ua >= ub ? -1 : 0);
            EXPECT_EQ(temporary_count(), count);
            break;
        }
        }
        if (string_store.main_size > main_size_before) ++main_growths;
        if (string_store.main_used < main_used_before && string_store.main_count > 0)
            ++main_compactions;
        if (string_store.low_used < low_used_before) ++low_compactions;
    }

    // Checks both directions: each string in the model is found where the store's bookkeeping
    // says, and each entry in the store's lists belongs to a string in the model.
    void check() {
        const string_store_record& st = string_store;
        low_text_bytes = 0;
        std::set<const string_descriptor*> live;
        for (auto& [d, t] : model) {
            live.insert(d);
            ASSERT_EQ(text_of(d), t) << "step " << step;
            // Fixed and external texts lie outside both blocks and have no list entry.
            if (d->fixed_length || d->external_text) continue;
            if (d->in_low_block) {
                low_text_bytes += d->length;
                ASSERT_LT(d->list_index, st.low_count) << "step " << step;
                ASSERT_EQ(st.low_list[d->list_index], d) << "step " << step;
                // No text may start within the first 256 bytes of the low block.
                ASSERT_GE(d->text, st.low_block + 256);
                ASSERT_LE(d->text + d->length, st.low_block + st.low_used) << "step " << step;
                if (!d->temporary) {
                    ASSERT_NE(d->low_record, nullptr);
                    // A low variable has a four-byte record: its length, then the text's offset
                    // from the block start, each with the low byte first. A length of 300 is
                    // stored as 44, 1. Moving or resizing the text has to update it.
                    const uint8_t* r = d->low_record;
                    ASSERT_EQ(r[0] | r[1] << 8, d->length);
                    ASSERT_EQ(r[2] | r[3] << 8, d->text - st.low_block);
                }
            } else {
                ASSERT_LT(d->list_index, st.main_count) << "step " << step;
                ASSERT_EQ(st.main_list[d->list_index], d) << "step " << step;
                ASSERT_GE(d->text, st.main_buffer);
                ASSERT_LE(d->text + d->length, st.main_buffer + st.main_used) << "step " << step;
            }
        }
        ASSERT_LE(st.main_used, st.main_size);
        ASSERT_LE(st.low_used, st.low_top);
        // List order equals text order, and every live entry is a live string.
        auto check_list = [&](string_descriptor** list, int32_t count) {
            const uint8_t* end = nullptr;
            for (int32_t i = 0; i < count; ++i) {
                const string_descriptor* d = list[i];
                if (d == string_free_marker) continue;
                ASSERT_TRUE(live.count(d)) << "dead entry " << i << " at step " << step;
                ASSERT_EQ(d->list_index, i);
                if (end != nullptr) {
                    ASSERT_GE(d->text, end) << "entry " << i << " at step " << step;
                }
                end = d->text + d->length;
            }
        };
        check_list(st.main_list, st.main_count);
        check_list(st.low_list, st.low_count);
        // The temporary list: slot 0 unused; each listed temporary at its slot.
        ASSERT_GE(st.temporary_count, 1);
        ASSERT_NE(st.temporary_list[0], string_free_marker);
        for (int32_t i = 1; i < st.temporary_count; ++i) {
            const string_descriptor* d = st.temporary_list[i];
            if (d == string_free_marker) continue;
            ASSERT_TRUE(live.count(d))
                << "dead temporary slot " << i << " at step " << step << " op " << op;
            ASSERT_EQ(d->temporary_index, i);
        }
        // The loop above goes from slots to strings; this one goes from strings to slots and
        // catches a temporary whose index lies outside the list.
        for (auto& [d, t] : model) {
            if (!d->temporary) continue;
            ASSERT_GE(d->temporary_index, 1);
            ASSERT_LT(d->temporary_index, st.temporary_count) << "step " << step;
        }
        // No live descriptor sits on the free stack.
        for (int32_t i = 0; i < st.free_count; ++i)
            ASSERT_FALSE(live.count(st.free_stack[i])) << "step " << step;
    }
};

// The parameter is the random seed.
class string_store_model_test : public ::testing::TestWithParam<uint32_t> {};

TEST_P(string_store_model_test, random_operations_match_the_model) {
    install_fake_platform();
    // Cleared here and again at the end, so that no error code passes between this test and
    // others.
    statement_frame.error_code.store(0);
    clear_conventional_memory();
    // With three slots per list, the fourth entry already forces growth.
    string_store_sizes sizes;
    sizes.main_size = 128;
    sizes.main_list_capacity = 3;
    sizes.low_list_capacity = 3;
    sizes.temporary_capacity = 3;
    sizes.free_stack_capacity = 2;
    sizes.descriptors_per_chunk = 5;
    string_store_init(sizes);
    string_store_reserve_low_top();
    // Must come before run(), which puts the permanent strings into the model.
    string_create_permanent_strings();
    store_model m(GetParam());
    m.run(6000);
    // Each seed has to reach all six paths on its own; a change to the sizes or the operation
    // weights can make one of these fail although the store works.
    EXPECT_GT(m.main_growths, 0);
    EXPECT_GT(m.main_compactions, 0);
    EXPECT_GT(m.low_compactions, 0);
    EXPECT_GT(m.take_overs, 0);
    EXPECT_GT(m.in_place, 0);
    EXPECT_GT(m.relocations, 0);
    statement_frame.error_code.store(0);
}

INSTANTIATE_TEST_SUITE_P(seeds, string_store_model_test,
                         ::testing::Values(1u, 2u, 3u, 20240u, 777u));

} // namespace
