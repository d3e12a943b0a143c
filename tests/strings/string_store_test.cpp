/*
 * Checks the string store through its calls and the fields of its global record: where text lies
 * in the main buffer or the low block, how descriptors are recycled, and when temporaries go away.
 * SetUp rebuilds the store for each test, so counts start from a known state. Many tests feed a
 * variable with temporaries through string_assign or string_concat, then compare main_used,
 * temporary_count and free_count. The closing group exhausts a store with tiny limits in child
 * processes and matches what they print before they exit.
 */
#include "strings/string_store.h"

#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "platform/front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Goes by length and not up to a NUL, because a store string may itself hold a zero byte, as
// string_from_code(0) does.
std::string text_of(const string_descriptor* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

// Gives an external temporary: its text pointer leads to t and takes no main-buffer room, so t has
// to outlive the descriptor.
string_descriptor* literal(const char* t) {
    return string_from_text(t, static_cast<int32_t>(std::strlen(t)));
}

// A main-buffer temporary holding t (not external).
string_descriptor* main_temporary(const std::string& t) {
    string_descriptor* s = string_new(static_cast<int32_t>(t.size()), 1);
    if (!t.empty()) std::memcpy(s->text, t.data(), t.size());
    return s;
}

class string_store_test : public ::testing::Test {
  protected:
    // The order matters: low memory is cleared before the store builds on it, and the top bytes
    // are reserved before the first low string puts its record beneath them. The error code and
    // event flag would otherwise carry over from the previous test.
    void SetUp() override {
        install_fake_platform();
        statement_frame.error_code.store(0);
        statement_frame.event_flag.store(0);
        clear_conventional_memory();
        string_store_init();
        string_store_reserve_low_top();
        string_create_permanent_strings();
    }
    void TearDown() override { statement_frame.error_code.store(0); }
    string_store_record& st = string_store;
};

TEST_F(string_store_test, start_up_creates_the_permanent_strings) {
    ASSERT_NE(string_permanent_empty, nullptr);
    EXPECT_EQ(string_permanent_empty->length, 0);
    EXPECT_EQ(string_permanent_empty->in_low_block, 1);
    EXPECT_EQ(string_permanent_empty->temporary, 0);
    EXPECT_EQ(text_of(string_permanent_space), " ");
    EXPECT_EQ(string_permanent_space->in_low_block, 1);
    EXPECT_EQ(text_of(string_permanent_unknown_opcode), "Unknown Opcode (  )");
    EXPECT_EQ(string_permanent_unknown_opcode->in_low_block, 0);
    // Two low records below the 8 reserved bytes.
    EXPECT_EQ(st.low_top, 65536 - 8 - 8);
    EXPECT_EQ(st.low_block, conventional_memory + conventional_address::string_low_block);
    const uint8_t* record = string_permanent_space->low_record;
    ASSERT_NE(record, nullptr);
    // A low record is four bytes, low byte first: the length, then the offset of the text from
    // low_block. The space has its text at 256, where low texts begin, as the empty string needs
    // no bytes.
    EXPECT_EQ(record[0] | record[1] << 8, 1);
    EXPECT_EQ(record[2] | record[3] << 8, 256);
    // Records are handed out downwards: 65536 less 8 reserved is 65528, the empty string's record
    // starts at 65524 and the space's at 65520, which is also low_top.
    EXPECT_EQ(string_permanent_space->low_record_offset, 65536 - 16);
    // Slot 0 is taken from the start, so the count is 1 with no temporary alive, and index 0 can
    // mean that a string is not a temporary.
    EXPECT_EQ(temporary_count(), 1);
}

// The slack is 32 bytes, so length 0 takes 32 and length 10 takes 42, which moves main_used by 74
// in all.
TEST_F(string_store_test, new_string_reserves_its_length_plus_slack) {
    int32_t before = st.main_used;
    string_descriptor* s = string_new(0, 0);
    EXPECT_EQ(st.main_used, before + 32);
    EXPECT_EQ(s->text, st.main_buffer + before);
    EXPECT_EQ(s->temporary, 0);
    EXPECT_EQ(s->temporary_index, 0);
    string_descriptor* t = string_new(10, 1);
    EXPECT_EQ(st.main_used, before + 32 + 42);
    EXPECT_EQ(t->temporary, 1);
    EXPECT_EQ(t->temporary_index, 1);
    EXPECT_EQ(temporary_count(), 2);
}

// A string that is not last has only its own room, here 0 + 32 bytes. Thirty-two characters just
// fit in it, and the 33rd forces a move.
TEST_F(string_store_test, literal_up_to_32_bytes_is_copied_in_place_into_a_new_empty_string) {
    string_descriptor* v = string_new(0, 0);
    string_descriptor* keep = string_new(0, 0); // v is not the last string
    uint8_t* where = v->text;
    string_assign(v, literal("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(v->text, where);
    EXPECT_EQ(text_of(v), "0123456789abcdef0123456789abcdef");
    string_assign(v, literal("0123456789abcdef0123456789abcdefX"));
    EXPECT_NE(v->text, where); // 33 bytes: relocated
    EXPECT_EQ(text_of(v), "0123456789abcdef0123456789abcdefX");
    (void)keep;
}

TEST_F(string_store_test, last_string_grows_in_place_and_gives_up_its_slack) {
    string_descriptor* v = string_new(0, 0);
    uint8_t* where = v->text;
    string_assign(v, literal("hello"));
    EXPECT_EQ(v->text, where);
    // After the copy main_used is drawn back to the end of the text, so 5 of the 32 reserved bytes
    // stay in use.
    EXPECT_EQ(st.main_used, where + 5 - st.main_buffer);
    EXPECT_EQ(temporary_count(), 1); // the literal's temporary was freed
    string_descriptor* other = string_new(3, 0);
    string_free(other);
    // The second string took 3 + 32 bytes, up to where + 40. Freeing it makes v the last string
    // again and gives v a slack of 32, so main_used falls only to where + 37.
    EXPECT_EQ(st.main_used, where + 5 + 32 - st.main_buffer);
}

// Nothing is copied here, so the result of a concatenation may be a variable and not a new
// temporary. The empty operand keeps its slot, as the unchanged count shows.
TEST_F(string_store_test, concat_with_an_empty_operand_returns_the_other_operand_itself) {
    string_descriptor* v = string_new(0, 0);
    string_assign(v, literal("abc"));
    string_descriptor* e = literal("");
    int32_t count = temporary_count();
    EXPECT_EQ(string_concat(v, e), v);
    EXPECT_EQ(string_concat(e, v), v);
    EXPECT_EQ(temporary_count(), count);
    EXPECT_EQ(text_of(v), "abc");
}

TEST_F(string_store_test, assigning_a_temporary_concatenation_takes_over_its_text) {
    string_descriptor* v = string_new(0, 0);
    // The two literals take slots 1 and 2, in either order, and the result takes slot 3. Both
    // literals are then freed below the top, which leaves markers in their slots.
    string_descriptor* r = string_concat(literal("7.5"), literal(" "));
    uint8_t* result_text = r->text;
    int32_t free_before = st.free_count;
    string_assign(v, r);
    EXPECT_EQ(v->text, result_text);
    EXPECT_EQ(text_of(v), "7.5 ");
    EXPECT_EQ(st.free_count, free_before + 1);
    EXPECT_EQ(st.free_stack[st.free_count - 1], r);
    // The list entry has to follow the text. It belonged to r and must now lead to v, the
    // descriptor that holds the text from here on.
    EXPECT_EQ(st.main_list[v->list_index], v);
    // The take-over trims only its own slot; the free slots of the two
    // literals below it wait for the statement's release.
    EXPECT_EQ(temporary_count(), 3);
    EXPECT_EQ(st.temporary_list[1], string_free_marker);
    EXPECT_EQ(st.temporary_list[2], string_free_marker);
    string_release_temporaries(1, 0);
    EXPECT_EQ(temporary_count(), 1);
    EXPECT_EQ(text_of(v), "7.5 ");
}

// The second argument comes back unchanged, so a result can be passed through the release at the
// end of a statement.
TEST_F(string_store_test, release_with_a_mark_at_or_above_the_count_frees_nothing) {
    string_descriptor* a = literal("a");
    int32_t count = temporary_count();
    EXPECT_EQ(string_release_temporaries(count, 42), 42);
    EXPECT_EQ(string_release_temporaries(count + 5, -1), -1);
    EXPECT_EQ(temporary_count(), count);
    EXPECT_EQ(st.temporary_list[a->temporary_index], a);
}

TEST_F(string_store_test, release_skips_free_slots_and_frees_the_rest) {
    int32_t mark = temporary_count();
    string_descriptor* a = main_temporary("aa");
    string_descriptor* b = main_temporary("bb");
    string_descriptor* c = main_temporary("cc");
    string_free(b); // a free marker below the top
    EXPECT_EQ(temporary_count(), mark + 3);
    // The descriptor of b is already in this count, so the release may add only two, for a and c.
    // A third would mean that the marker was freed like a string.
    int32_t free_before = st.free_count;
    EXPECT_EQ(string_release_temporaries(mark, 7), 7);
    EXPECT_EQ(temporary_count(), mark);
    EXPECT_EQ(st.free_count, free_before + 2);
    (void)a;
    (void)c;
}

TEST_F(string_store_test, freeing_every_main_string_sets_main_used_to_zero) {
    string_free(string_permanent_unknown_opcode);
    string_permanent_unknown_opcode = nullptr;
    string_descriptor* a = string_new(5, 0);
    string_descriptor* b = string_new(7, 1);
    string_descriptor* c = string_new(0, 0);
    string_free(b);
    string_free(a);
    // With b and a gone, c still holds the end of the buffer. Only its own free brings main_used
    // to 0, and no slack is kept when no string is left.
    EXPECT_NE(st.main_used, 0);
    string_free(c);
    EXPECT_EQ(st.main_used, 0);
    EXPECT_EQ(st.main_count, 0);
}

TEST_F(string_store_test, null_nul_text_gives_an_empty_temporary) {
    string_descriptor* s = string_from_nul_text(nullptr);
    EXPECT_EQ(s->length, 0);
    EXPECT_EQ(s->temporary, 1);
    EXPECT_EQ(s->external_text, 1);
    string_descriptor* t = string_from_nul_text("irj be egy szamot!");
    EXPECT_EQ(text_of(t), "irj be egy szamot!");
}

struct fixed_case {
    const char* source;
    const char* expected;
};

TEST_F(string_store_test, fixed_length_destination_keeps_its_length) {
    for (auto c : {fixed_case{"ab", "ab  "}, fixed_case{"abcdef", "abcd"}, fixed_case{"", "    "},
                   fixed_case{"wxyz", "wxyz"}}) {
        char storage[5] = "....";
        // This descriptor is on the stack and in none of the store's lists, so the assignment has
        // to write through its text pointer and not relocate it. The dots make a byte that was not
        // overwritten show up.
        string_descriptor fixed{};
        fixed.text = reinterpret_cast<uint8_t*>(storage);
        fixed.length = 4;
        fixed.fixed_length = 1;
        int32_t count = temporary_count();
        string_assign(&fixed, literal(c.source));
        EXPECT_EQ(text_of(&fixed), c.expected) << c.source;
        EXPECT_EQ(temporary_count(), count);
    }
}

struct compare_case {
    const char* a;
    const char* b;
    int32_t equal, not_equal, less, greater, less_equal, greater_equal;
};

// True is -1 and false is 0. Byte 0x80 counts as 128 and sorts after 0x7f, where a signed char
// would make it -128 and put it first. A text that is a prefix of the other is the lesser.
TEST_F(string_store_test, comparisons_are_bytewise_unsigned_and_case_sensitive) {
    const compare_case cases[] = {
        {"i", "I", 0, -1, 0, -1, 0, -1},       {"", "", -1, 0, 0, 0, -1, -1},
        {"", "a", 0, -1, -1, 0, -1, 0},        {"ab", "a", 0, -1, 0, -1, 0, -1},
        {"abc", "abd", 0, -1, -1, 0, -1, 0},   {"n", "n", -1, 0, 0, 0, -1, -1},
        {"\x80", "\x7f", 0, -1, 0, -1, 0, -1},
    };
    for (const auto& c : cases) {
        string_descriptor* a = literal(c.a);
        string_descriptor* b = literal(c.b);
        EXPECT_EQ(string_equal(a, b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(string_not_equal(a, b), c.not_equal) << c.a << " " << c.b;
        EXPECT_EQ(string_less(a, b), c.less) << c.a << " " << c.b;
        EXPECT_EQ(string_greater(a, b), c.greater) << c.a << " " << c.b;
        EXPECT_EQ(string_less_equal(a, b), c.less_equal) << c.a << " " << c.b;
        EXPECT_EQ(string_greater_equal(a, b), c.greater_equal) << c.a << " " << c.b;
    }
}

TEST_F(string_store_test, right_of_a_main_temporary_is_done_in_place) {
    string_descriptor* t = main_temporary("abcdef");
    EXPECT_EQ(string_right(t, 2), t);
    EXPECT_EQ(text_of(t), "ef");
}

TEST_F(string_store_test, right_of_a_variable_is_a_new_temporary) {
    string_descriptor* v = string_new(0, 0);
    string_assign(v, literal("abcdef"));
    string_descriptor* r = string_right(v, 2);
    EXPECT_NE(r, v);
    EXPECT_EQ(r->temporary, 1);
    EXPECT_EQ(text_of(r), "ef");
    EXPECT_EQ(text_of(v), "abcdef");
}

struct derived_case {
    const char* name;
    string_descriptor* (*op)(string_descriptor*);
    const char* source;
    const char* expected;
};

// Counts are clamped to the text: -1 acts as 0, and 99 as the full 6 characters. Case changes
// touch ASCII letters only, so the bytes \xe1 and \xc1 pass through.
TEST_F(string_store_test, derived_operations) {
    const derived_case cases[] = {
        {"upper", string_upper, "Hello, World! \xe1", "HELLO, WORLD! \xe1"},
        {"lower", string_lower, "Hello, World! \xc1", "hello, world! \xc1"},
        {"left 3", [](string_descriptor* s) { return string_left(s, 3); }, "abcdef", "abc"},
        {"left -1", [](string_descriptor* s) { return string_left(s, -1); }, "abcdef", ""},
        {"left 99", [](string_descriptor* s) { return string_left(s, 99); }, "abcdef", "abcdef"},
        {"right 0", [](string_descriptor* s) { return string_right(s, 0); }, "abcdef", ""},
        {"right 99", [](string_descriptor* s) { return string_right(s, 99); }, "abcdef", "abcdef"},
    };
    for (const auto& c : cases) {
        // On an external temporary: a new temporary, the literal is freed.
        string_descriptor* lit = literal(c.source);
        string_descriptor* r = c.op(lit);
        EXPECT_EQ(text_of(r), c.expected) << c.name;
        // When nothing changes, as with left 99, the literal itself may come back. A new
        // descriptor is demanded only where the text differs, because external text may not be
        // edited in place.
        if (std::strcmp(c.source, c.expected) != 0) {
            EXPECT_NE(r, lit) << c.name;
            EXPECT_EQ(r->external_text, 0) << c.name;
        }
        // On a main temporary: in place.
        string_descriptor* t = main_temporary(c.source);
        EXPECT_EQ(c.op(t), t) << c.name;
        EXPECT_EQ(text_of(t), c.expected) << c.name;
    }
    string_descriptor* empty = literal("");
    EXPECT_EQ(string_upper(empty), empty);
    EXPECT_EQ(string_lower(empty), empty);
}

TEST_F(string_store_test, from_code) {
    string_descriptor* a = string_from_code(65);
    EXPECT_EQ(text_of(a), "A");
    EXPECT_EQ(text_of(string_from_code(0)), std::string(1, '\0'));
    EXPECT_EQ(text_of(string_from_code(255)), "\xff");
    EXPECT_EQ(statement_frame.error_code.load(), 0);
    string_descriptor* bad = string_from_code(256);
    EXPECT_EQ(bad->length, 0);
    EXPECT_EQ(bad->temporary, 1);
    EXPECT_EQ(statement_frame.error_code.load(), 5);
    // Cleared so that the 5 expected next has to come from the call with -1.
    statement_frame.error_code.store(0);
    EXPECT_EQ(string_from_code(-1)->length, 0);
    EXPECT_EQ(statement_frame.error_code.load(), 5);
}

TEST_F(string_store_test, low_block_strings_carry_their_records) {
    string_descriptor* v = string_new_low(0, 0);
    string_assign(v, literal("low text"));
    EXPECT_EQ(text_of(v), "low text");
    EXPECT_EQ(v->in_low_block, 1);
    const uint8_t* rec = v->low_record;
    EXPECT_EQ(rec, st.low_block + v->low_record_offset);
    EXPECT_EQ(rec[0] | rec[1] << 8, 8);
    EXPECT_EQ(rec[2] | rec[3] << 8, v->text - st.low_block);
    // Take-over of a low temporary updates the record too.
    string_descriptor* t = string_new_low(3, 1);
    std::memcpy(t->text, "xyz", 3);
    EXPECT_EQ(t->low_record, nullptr);
    // The temporary has no record of its own, so the new length and offset go into the record of
    // v. It stays at the same address, which is why rec can be read again.
    string_assign(v, t);
    EXPECT_EQ(text_of(v), "xyz");
    EXPECT_EQ(rec[0] | rec[1] << 8, 3);
    EXPECT_EQ(rec[2] | rec[3] << 8, v->text - st.low_block);
}

TEST_F(string_store_test, a_temporary_passed_twice_is_freed_once) {
    string_descriptor* t = main_temporary("ab");
    int32_t free_before = st.free_count;
    // Both operands are one descriptor. Freeing it once for each would put it on the free stack
    // twice, and two later strings could then share it.
    string_descriptor* r = string_concat(t, t);
    EXPECT_EQ(text_of(r), "abab");
    EXPECT_EQ(st.free_count, free_before + 1);
    string_descriptor* u = main_temporary("cd");
    EXPECT_EQ(string_assign(u, u), u);
    EXPECT_EQ(text_of(u), "cd");
    EXPECT_EQ(st.temporary_list[u->temporary_index], u);
}

// The descriptor starts on constant bytes. Assignment gives it text in the main buffer with a
// main_list entry, and clears external_text to match.
TEST_F(string_store_test, assigning_to_an_external_string_never_writes_its_text) {
    static const char original[] = "keep";
    string_descriptor* lit = string_from_text(original, 4);
    string_assign(lit, literal("something longer"));
    EXPECT_STREQ(original, "keep");
    EXPECT_EQ(text_of(lit), "something longer");
    EXPECT_EQ(lit->external_text, 0);
    EXPECT_EQ(st.main_list[lit->list_index], lit);
}

// Exhaustion ends the process with the critical box of its code. The death
// test child prints every box it is shown, so the parent can see the title.
class printing_platform final : public platform_services {
  public:
    void start_thread(void (*)()) override {}
    void sleep_ms(int) override {}
    int64_t monotonic_ms() override { return 0; }
    bool show_box(const char* title, const char* text, box_buttons, box_answer* answer) override {
        std::fprintf(stderr, "box[%s|%s]\n", title, text);
        *answer = box_answer::ok;
        return true;
    }
    std::string executable_path() override { return {}; }
    int change_directory(const char*) override { return 0; }
    // _Exit does not promise to flush open streams, so the box text is flushed before the child
    // ends.
    [[noreturn]] void exit_process(int code) override {
        std::fflush(stderr);
        std::_Exit(code);
    }
};

// Runs in the child after SetUp and replaces the normal store. No low bytes are reserved and no
// permanent strings are made, so the sums in the tests start from an empty store.
void start_small_store(string_store_sizes sizes) {
    static printing_platform p;
    install_platform(&p);
    install_front_end(nullptr); // boxes go to the platform's

    string_store_init(sizes);
}

string_store_sizes tiny_limits() {
    string_store_sizes s;
    s.main_size = 256;
    s.main_list_capacity = 3;
    s.low_list_capacity = 3;
    s.temporary_capacity = 3;
    s.free_stack_capacity = 2;
    s.descriptors_per_chunk = 4;
    s.capacity_limit = 8;
    s.main_size_limit = 4096;
    return s;
}

// The number is the code in the test's name less 500, and has to be a string literal because it is
// joined to its neighbours. Bracket and bar are escaped as regex operators. The body may hold no
// comma outside parentheses, since braces do not shield macro arguments.
#define EXPECT_CRITICAL_WITH(sizes, body, number)                                                  \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            start_small_store(sizes);                                                              \
            body;                                                                                  \
        },                                                                                         \
        ::testing::ExitedWithCode(0), "box\\[Critical Error #" number "\\|Out of memory\\]")
#define EXPECT_CRITICAL(body, number) EXPECT_CRITICAL_WITH(tiny_limits(), body, number)

using string_store_death_test = string_store_test;

// Twelve temporaries and slot 0 need 13 slots, so 16 are enough without growth. The release then
// pushes twelve descriptors onto a stack that starts at 2 and is limited to 8.
TEST_F(string_store_death_test, free_stack_that_cannot_grow_is_508) {
    string_store_sizes sizes = tiny_limits();
    sizes.temporary_capacity = 16; // only the free stack has to grow
    EXPECT_CRITICAL_WITH(
        sizes,
        {
            for (int i = 0; i < 12; ++i) string_from_nul_text("x");
            string_release_temporaries(1, 0);
        },
        "8");
}

TEST_F(string_store_death_test, low_list_that_cannot_grow_is_509) {
    EXPECT_CRITICAL(for (int i = 0; i < 20; ++i) string_new_low(0, 0), "9");
}

// Twenty empty strings need 640 bytes, which the buffer limit of 4096 allows, so the list with its
// limit of 8 gives out first.
TEST_F(string_store_death_test, main_list_that_cannot_grow_is_510) {
    EXPECT_CRITICAL(for (int i = 0; i < 20; ++i) string_new(0, 0), "10");
}

TEST_F(string_store_death_test, temporary_list_that_cannot_grow_is_511) {
    EXPECT_CRITICAL(for (int i = 0; i < 20; ++i) string_from_nul_text("x"), "11");
}

// 5000 bytes exceed the limit of 4096. The second length is so close to INT32_MAX that adding the
// slack of 32 leaves the 32-bit range; the sum must not wrap to a small size.
TEST_F(string_store_death_test, main_buffer_that_cannot_grow_is_512) {
    EXPECT_CRITICAL(string_new(5000, 0), "12");
    EXPECT_CRITICAL(string_new(INT32_MAX - 3, 1), "12");
}

// Low texts start at 256 and have no slack, so a and b end at 60256. Once a is freed, b moves down
// to 256 and the third string ends at 60256 again. Another 10000 would reach 70256, past 65536,
// with no gap left to close.
TEST_F(string_store_death_test, low_block_full_after_compaction_is_513) {
    EXPECT_CRITICAL(
        {
            string_descriptor* a = string_new_low(30000, 1);
            string_descriptor* b = string_new_low(30000, 1);
            string_free(a);
            string_new_low(30000, 1); // fits once a's space is compacted away
            (void)b;
            string_new_low(10000, 1);
        },
        "13");
}

// The big temporary has no record, and its text ends at 256 + 65278 = 65534. The empty variable
// needs no text but a record of 4 bytes, and only 2 are left.
TEST_F(string_store_death_test, low_records_meeting_the_texts_is_514) {
    EXPECT_CRITICAL(
        {
            string_descriptor* big = string_new_low(65536 - 256 - 2, 1);
            (void)big;
            string_new_low(0, 0);
        },
        "14");
}

// Exit code 3 tells a normal end from the critical box, which exits with 0. The two flags show
// that the descriptor of b followed its text down to 256 and that c lies directly behind it.
TEST_F(string_store_death_test, compaction_that_makes_room_raises_nothing) {
    // The same sequence as the 513 case without its last step ends normally.
    EXPECT_EXIT(
        {
            start_small_store(tiny_limits());
            string_descriptor* a = string_new_low(30000, 1);
            string_descriptor* b = string_new_low(30000, 1);
            string_free(a);
            string_descriptor* c = string_new_low(30000, 1);
            std::fprintf(stderr, "done %d %d\n", b->text == string_store.low_block + 256,
                         c->text == string_store.low_block + 30256);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "done 1 1");
}

} // namespace
