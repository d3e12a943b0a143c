/*
 * Runs line_input against scripted keystrokes and checks the stored value, the screen cells and
 * the cursor afterwards. A test puts keystrokes in the script and fills input_variable_table; each
 * time line_input waits for a key, the installed platform types the next one through the ordinary
 * keyboard functions, so everything happens on one thread. Screen, keyboard, string store and
 * statement_frame are globals that SetUp rebuilds, and some tests call it again to compare two
 * exchanges that start from the same screen. The wake tests at the end go without the script and
 * run line_input on a second thread.
 */
#include "input/line_input.h"

#include "base/statement_frame.h"
#include "base/thread_wakes.h"
#include "input/keyboard.h"
#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/image_ops.h"
#include "screen/screen.h"
#include "screen/startup_screen.h"
#include "screen/text_output.h"
#include "screen/text_statements.h"
#include "strings/string_store.h"
#include "strings/text_number.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// One scripted keystroke: a character (down and up) or a key without one
// (its key code).
struct keystroke {
    // A value of 0 or more marks a character; wait_on_word tests this member first, so a key given
    // through special must leave it at -1.
    int character = -1;
    int special = -1;
};
keystroke ch(int c) {
    return {c, -1};
}
keystroke special(int k) {
    return {-1, k};
}
std::vector<keystroke> text(const std::string& s) {
    std::vector<keystroke> out;
    // Where char is signed, a byte above 127 would turn negative without the cast and be taken for
    // a special key.
    for (const char c : s) out.push_back(ch(static_cast<unsigned char>(c)));
    return out;
}
const keystroke enter = ch(13), backspace = ch(8), tab = ch(9), escape = ch(27);

// The platform as line input sees it: each wait for a key finds the next
// scripted keystroke typed, so a whole exchange runs on the test's thread.
// When the script runs out the runtime "shuts down", so a line that Enter
// never ends returns instead of hanging the test.
class scripted_keyboard_platform final : public platform_services {
  public:
    explicit scripted_keyboard_platform(fake_platform& f) : fake(f) {}
    void start_thread(void (*body)()) override { fake.start_thread(body); }
    void sleep_ms(int) override {}
    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t, int timeout_ms) override {
        // A wait on any other word returns at once and uses up no keystroke, so the script
        // advances only when line input waits.
        if (&word != &program_wake.count) return;
        EXPECT_EQ(timeout_ms, line_input_poll_ms);
        ++polls;
        // Called before the script is looked at, so a test sees the state as it was before this
        // wait's key is typed.
        if (on_poll) on_poll();
        if (script.empty()) {
            // Keys typed earlier are still to be read.
            if (typed_key_count() != 0) return;
            // If on_idle returns true the stop flag stays clear, so it must itself have caused
            // something that ends the call; otherwise line input would keep polling an empty
            // script.
            if (!on_idle || !on_idle()) statement_frame.stop_flag.store(1);
            return;
        }
        keystroke k = script.front();
        script.pop_front();
        if (k.character >= 0) {
            // Press and release both happen within one wait, so no scripted key is still down when
            // the next one is typed.
            character_key_event(static_cast<unsigned char>(k.character), 1, false);
            character_key_event(static_cast<unsigned char>(k.character), 0, false);
        } else {
            key_down(k.special);
            key_up(k.special);
        }
    }
    int64_t monotonic_ms() override { return fake.monotonic_ms(); }
    bool show_box(const char* t, const char* x, box_buttons b, box_answer* a) override {
        return fake.show_box(t, x, b, a);
    }
    std::string executable_path() override { return fake.executable_path(); }
    int change_directory(const char* p) override { return fake.change_directory(p); }
    [[noreturn]] void exit_process(int code) override { fake.exit_process(code); }

    // Not owned: the fake has to outlive this object, which forwards the clock, message boxes and
    // process calls to it.
    fake_platform& fake;
    std::deque<keystroke> script;
    // Runs when a poll finds nothing left to type; true: do not shut down.
    std::function<bool()> on_idle;
    // Runs first in every wait for a key.
    std::function<void()> on_poll;
    int polls = 0;
};

class line_input_test : public ::testing::Test {
  protected:
    // Also called from inside tests to start a second exchange afresh. The plain fake goes in
    // first, so a scripted platform left by an earlier call is no longer installed when the
    // assignment to keys destroys it.
    void SetUp() override {
        fake_platform& f = install_fake_platform();
        f.real_sleep = false;
        f.set_key_state({});
        reset_statement_frame();
        build_startup_screen();
        string_store_init();
        reset_keyboard_for_tests();
        init_keyboard();
        keys = std::make_unique<scripted_keyboard_platform>(f);
        install_platform(keys.get());
        // Has to follow string_store_init; after a repeated SetUp, tests read the new descriptor
        // through this member rather than keep the old pointer.
        answer = string_new(0, 0);
    }
    // The member keys is destroyed after this runs, so the plain fake replaces it as the platform
    // first. The two flags are global, and tests that end by a shutdown or an error leave them
    // set.
    void TearDown() override {
        install_fake_platform();
        statement_frame.error_code.store(0);
        statement_frame.stop_flag.store(0);
    }

    void print(const std::string& s, int finish_line = 0) {
        print_bytes(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()),
                    finish_line);
    }
    void locate(int row, int col) {
        locate_cursor(row, col, 0, 0, 0, locate_given::row | locate_given::column);
    }
    void type(const std::vector<keystroke>& ks) {
        for (const auto& k : ks) keys->script.push_back(k);
    }
    // The dialogue's input statement for one variable: "? " and line input.
    void ask(uint32_t kind, void* address, const std::vector<keystroke>& ks, uint8_t newline = 1) {
        print("? ");
        type(ks);
        input_variable_table[1] = {kind, address};
        line_input(1, newline);
    }
    float ask_number(const std::vector<keystroke>& ks) {
        // No test expects -99, so a call that stored nothing would show, even where the expected
        // answer is 0.
        float v = -99;
        ask(variable_kind::single_precision, &v, ks);
        return v;
    }
    std::string ask_string(const std::vector<keystroke>& ks) {
        ask(variable_kind::string_variable, answer, ks);
        return value(answer);
    }
    static std::string value(const string_descriptor* s) {
        return {reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length)};
    }
    static image_record* page() { return write_page_record(); }
    // Row r of the page, trailing spaces removed.
    static std::string row(int r) {
        std::string s;
        for (int c = 1; c <= page()->width; ++c)
            s += static_cast<char>(read_cell_at(page(), r, c) & 0xFF);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Takes the full 16 bits of each cell, so comparing two results also catches differences that
    // row() masks off.
    static std::vector<uint16_t> cells() {
        std::vector<uint16_t> out;
        for (int r = 1; r <= page()->height; ++r)
            for (int c = 1; c <= page()->width; ++c) out.push_back(read_cell_at(page(), r, c));
        return out;
    }
    static int cursor_row() { return page()->cursor_row.load(); }
    static int cursor_col() { return page()->cursor_col.load(); }
    // True means that the line ended by itself, through Enter or an error, and not because the
    // script ran out.
    bool not_stopped() const { return statement_frame.stop_flag.load() == 0; }

    std::unique_ptr<scripted_keyboard_platform> keys;
    string_descriptor* answer = nullptr;
};

// The left operand is taken by value and extended, so shared key lists stay as they are. It must
// already be a vector: two bare keystrokes have no operator, which is why backspace_on_empty_line
// is written as a braced list.
std::vector<keystroke> operator+(std::vector<keystroke> a, const std::vector<keystroke>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<keystroke> operator+(std::vector<keystroke> a, keystroke b) {
    a.push_back(b);
    return a;
}

struct number_case {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<keystroke> keys;
    float value;
    const char* shown; // the prompt's row afterwards
};

class number_answer_test : public line_input_test,
                           public ::testing::WithParamInterface<number_case> {};

// Enter is added here, so the table lists only the keys before it. With the newline flag at its
// default of 1, Enter puts the cursor at the start of row 2 and leaves that row blank.
TEST_P(number_answer_test, typed_line_gives_value_and_screen) {
    const number_case& c = GetParam();
    float v = ask_number(c.keys + enter);
    EXPECT_TRUE(not_stopped());
    EXPECT_FLOAT_EQ(v, c.value);
    EXPECT_EQ(row(1), c.shown);
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_col(), 1);
}

// A refused key is neither stored nor shown, and typing goes on after it: "12a" leaves 12. In the
// last case "3.402824E3" is accepted, but a further 8 would make 3.402824E38, just above the
// largest float (about 3.4028235E38), so the value stays 3402.824. An unfinished number counts as
// far as it goes: "-" gives 0 and "1E" gives 1.
INSTANTIATE_TEST_SUITE_P(
    single_precision, number_answer_test,
    ::testing::Values(
        number_case{"empty", {}, 0, "?"}, number_case{"letter_refused", text("12a"), 12, "? 12"},
        number_case{"comma_refused", text("1,2"), 12, "? 12"},
        number_case{"space_refused", text("1 2"), 12, "? 12"},
        number_case{"minus_alone", text("-"), 0, "? -"},
        number_case{"exponent_letter_alone", text("1E"), 1, "? 1E"},
        number_case{"backspace", text("1.5") + backspace + text("7"), 1.7f, "? 1.7"},
        number_case{"quoted", text("\"5\""), 5, "? \"5\""},
        number_case{"after_closing_quote_refused", text("\"5\"1"), 5, "? \"5\""},
        number_case{"extended_keys_ignored",
                    text("1") + special(0x4B00) + special(0x4800) + special(0x4700) +
                        special(0x4F00) + special(0x3B00) + ch(127) + text("2"),
                    12, "? 12"},
        number_case{"tab_adds_nothing", text("1") + tab + text("2"), 12, "? 12"},
        number_case{"control_moves_ignored", text("1") + ch(10) + ch(29) + ch(30) + text("2"), 12,
                    "? 12"},
        number_case{"backspace_on_empty_line", {backspace, backspace, ch('3')}, 3, "? 3"},
        number_case{"out_of_range_digit_refused", text("3.402824E38"), 3402.824f, "? 3.402824E3"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(line_input_test, exactly_the_typed_text_follows_the_prompt) {
    // The 1 finishes the row, so the prompt lands on row 2 and Enter takes the cursor to row 3.
    print("irj be egy szamot!", 1);
    float v = ask_number(text("1.5") + backspace + text("7") + enter);
    EXPECT_FLOAT_EQ(v, 1.7f);
    EXPECT_EQ(row(1), "irj be egy szamot!");
    EXPECT_EQ(row(2), "? 1.7");
    EXPECT_EQ(cursor_row(), 3);
}

struct string_case {
    const char* name;
    std::vector<keystroke> keys;
    std::string value;
};

class string_answer_test : public line_input_test,
                           public ::testing::WithParamInterface<string_case> {};

TEST_P(string_answer_test, typed_line_gives_string) {
    EXPECT_EQ(ask_string(GetParam().keys + enter), GetParam().value);
    EXPECT_TRUE(not_stopped());
}

// Tab pads the line, not the screen column, to the next multiple of 8: "ab" gets 6 spaces although
// the prompt has already used two columns, and a line of exactly 8 characters gets 8 more. A quote
// opens a field only as its first character; inside such a field a comma is text, elsewhere it is
// refused. The escape literal is split in two because \x1b followed directly by b would be read as
// one longer hex number.
INSTANTIATE_TEST_SUITE_P(
    answers, string_answer_test,
    ::testing::Values(string_case{"i", text("i"), "i"}, string_case{"n", text("n"), "n"},
                      string_case{"ii", text("ii"), "ii"}, string_case{"empty", {}, ""},
                      string_case{"comma_refused", text("a,b"), "ab"},
                      string_case{"quoted_field", text("\"a,b\""), "a,b"},
                      string_case{"inner_quote_kept", text("a\"b"), "a\"b"},
                      string_case{"escape_stored", text("a") + escape + text("b"),
                                  "a\x1b"
                                  "b"},
                      string_case{"tab_to_multiple_of_8", text("ab") + tab + text("c"),
                                  "ab      c"},
                      string_case{"tab_at_multiple_of_8", text("12345678") + tab + text("c"),
                                  "12345678        c"},
                      string_case{"backspace", text("ix") + backspace, "i"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(line_input_test, escape_is_echoed_as_its_glyph) {
    ask_string(text("a") + escape + text("b") + enter);
    // "? a" fills columns 1 to 3, so the escape's cell is in column 4.
    EXPECT_EQ(read_cell_at(page(), 1, 4) & 0xFF, 27);
    EXPECT_EQ(row(1), "? a\x1b"
                      "b");
}

TEST_F(line_input_test, tab_spaces_are_shown) {
    ask_string(text("ab") + tab + text("c") + enter);
    EXPECT_EQ(row(1), "? ab      c");
}

TEST_F(line_input_test, line_of_255_characters_takes_no_more) {
    // Of the 260 characters the last 5 are refused. Backspace then takes the line from 255 to 254
    // and y fills it again; had the refused ones been counted, Backspace would have removed one of
    // them and left no room for y.
    std::string typed(260, 'x');
    ask_string(text(typed) + backspace + text("y") + enter);
    std::string expected(254, 'x');
    expected += 'y';
    EXPECT_EQ(value(answer), expected);
    EXPECT_TRUE(not_stopped());
}

TEST_F(line_input_test, bell_rings_and_changes_nothing) {
    // The counter is not reset for each test, so only its increase is checked.
    uint32_t bells = text_output_state.bell_count.load();
    EXPECT_EQ(ask_string(text("a") + ch(7) + text("b") + enter), "ab");
    EXPECT_EQ(text_output_state.bell_count.load(), bells + 1);
    EXPECT_EQ(row(1), "? ab");
}

// A line that ends in the last column owes its line feed; the bell must not
// pay it, or Enter leaves an empty row (and on the bottom row the region
// scrolls while nothing was typed).
TEST_F(line_input_test, bell_at_the_end_of_a_full_row_moves_nothing) {
    const std::string typed(78, 'q'); // "? " + 78 fills row 24
    // Both runs start from the same rebuilt screen, so the returned cells and cursor can differ
    // only through the keys given.
    auto answer_at_bottom = [&](const std::vector<keystroke>& ks) {
        SetUp();
        // Row 24 is printed without finishing it, since a line feed there would scroll the rows
        // just written.
        for (int r = 1; r <= 24; ++r) print("line " + std::to_string(r), r < 24 ? 1 : 0);
        locate(24, 1);
        EXPECT_EQ(ask_string(ks), typed);
        return std::make_tuple(cells(), cursor_row(), cursor_col());
    };
    const auto plain = answer_at_bottom(text(typed) + enter);
    // Read after the plain run, so the increase belongs to the run with the bell alone.
    const uint32_t bells = text_output_state.bell_count.load();
    EXPECT_EQ(answer_at_bottom(text(typed) + ch(7) + enter), plain);
    EXPECT_EQ(text_output_state.bell_count.load(), bells + 1);
    // Enter on the full bottom row scrolls exactly once, which moves the prompt's row from 24 to
    // 23.
    EXPECT_EQ(row(23), "? " + typed);
}

// Typing past the end of the bottom row of the print region scrolls; taking a
// character back must show the screen exactly as if it had never been typed.
TEST_F(line_input_test, backspace_after_wrap_and_scroll_is_redrawn_from_the_snapshot) {
    for (int r = 1; r <= 24; ++r) print("line " + std::to_string(r), r < 24 ? 1 : 0);
    locate(24, 1);
    std::string typed(170, 'k'); // "? " + 170: two wraps, two scrolls
    // A running alphabet in place of one repeated letter makes text that is shifted by a column or
    // a row show up in the comparison.
    for (size_t i = 0; i < 170; ++i) typed[i] = static_cast<char>('a' + i % 26);
    // No Enter is sent and the newline flag is 0, so the cursor stays where Backspace put it and
    // can be compared.
    ask(variable_kind::string_variable, answer, text(typed) + backspace, 0);
    EXPECT_FALSE(not_stopped()); // the script ran out before Enter
    std::vector<uint16_t> after_backspace = cells();
    int r = cursor_row(), c = cursor_col();

    // The reference run: the same start, but only the first 169 characters are typed and nothing
    // is taken back. Cells, cursor and value must match the run that typed 170 and removed one.
    SetUp();
    for (int i = 1; i <= 24; ++i) print("line " + std::to_string(i), i < 24 ? 1 : 0);
    locate(24, 1);
    ask(variable_kind::string_variable, answer, text(typed.substr(0, 169)), 0);
    EXPECT_EQ(value(answer), typed.substr(0, 169));
    EXPECT_EQ(cells(), after_backspace);
    EXPECT_EQ(cursor_row(), r);
    EXPECT_EQ(cursor_col(), c);
    EXPECT_EQ(row(1), "line 3");
    EXPECT_EQ(row(22), "? " + typed.substr(0, 78));
}

TEST_F(line_input_test, character_after_a_refusal_in_the_last_column_goes_to_the_next_row) {
    locate(1, 41);
    // The refused "a" arrives when column 80 has just been filled, and must not disturb the wrap
    // still due: the 2 belongs in column 1 of row 2. With it the number has 39 digits, about
    // 1.1E38, which still fits a float, so the digit is not refused for its size.
    std::string digits(38, '1'); // "? " at 41-42, digits at 43-80
    float v = ask_number(text(digits) + text("a2") + enter);
    EXPECT_EQ(row(1), std::string(40, ' ') + "? " + digits);
    EXPECT_EQ(row(2), "2");
    EXPECT_FLOAT_EQ(v, std::stof(digits + "2"));
}

TEST_F(line_input_test, newline_flag_0_leaves_the_cursor_after_the_text) {
    float v = 0;
    ask(variable_kind::single_precision, &v, text("42") + enter, 0);
    EXPECT_FLOAT_EQ(v, 42);
    EXPECT_EQ(cursor_row(), 1);
    // "? 42" takes columns 1 to 4.
    EXPECT_EQ(cursor_col(), 5);
}

TEST_F(line_input_test, keys_typed_before_the_prompt_are_taken) {
    for (char c : std::string("4.5")) {
        character_key_event(static_cast<unsigned char>(c), 1, false);
        character_key_event(static_cast<unsigned char>(c), 0, false);
    }
    // Pressing Enter is enough to type it; its release is not needed.
    character_key_event(13, 1, false);
    // The script is empty, so the keys can only come from those already typed. Were line input to
    // poll while they are unread, wait_on_word would hold back the shutdown.
    float v = ask_number({});
    EXPECT_TRUE(not_stopped());
    EXPECT_FLOAT_EQ(v, 4.5f);
}

TEST_F(line_input_test, pending_error_at_entry_touches_nothing) {
    float v = 7;
    statement_frame.error_code.store(5);
    auto before = cells();
    // The table is filled by hand because ask() would print the prompt and so change the cells
    // being compared.
    input_variable_table[1] = {variable_kind::single_precision, &v};
    type(text("1") + enter);
    line_input(1, 1);
    EXPECT_FLOAT_EQ(v, 7);
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(keys->polls, 0);
}

TEST_F(line_input_test, shutdown_during_the_wait_returns_with_the_value_so_far) {
    float v = ask_number(text("12")); // no Enter: the script runs out, stop_flag is set
    EXPECT_FALSE(not_stopped());
    EXPECT_FLOAT_EQ(v, 12);
}

TEST_F(line_input_test, error_raised_during_the_wait_ends_the_call_and_releases_its_copies) {
    int64_t live = screen_allocations_live();
    int32_t read_slot = screen_state.read_page.slot.load();
    // The error is raised only once the 3 has been read and nothing is left to type. Returning
    // true keeps the stop flag clear, so the error alone has to end the call.
    keys->on_idle = [] {
        raise_error(5);
        return true;
    };
    float v = ask_number(text("3"));
    EXPECT_TRUE(not_stopped()); // it did not need the shutdown to return
    EXPECT_EQ(statement_frame.error_code.load(), 5);
    EXPECT_FLOAT_EQ(v, 3);
    EXPECT_EQ(screen_allocations_live(), live);
    EXPECT_EQ(screen_state.read_page.slot.load(), read_slot);
    EXPECT_EQ(page()->cursor_shown.load(), 0);
}

TEST_F(line_input_test, finish_restores_cursor_shown_read_page_and_frees_the_copies) {
    int64_t live = screen_allocations_live();
    int32_t strings_before = string_store.main_count;
    // Another read page is chosen before its slot is noted, so going back to the page SetUp left
    // would not pass for a restore.
    set_read_page(1);
    int32_t read_slot = screen_state.read_page.slot.load();
    ask_string(text("i") + enter);
    EXPECT_EQ(screen_allocations_live(), live);
    EXPECT_EQ(screen_state.read_page.slot.load(), read_slot);
    EXPECT_EQ(page()->cursor_shown.load(), 0);
    EXPECT_EQ(string_store.main_count, strings_before);
}

TEST_F(line_input_test, every_wait_for_a_key_first_asks_for_a_frame_of_the_line_so_far) {
    std::vector<uint32_t> asked;
    // One entry per wait, taken before that wait's key is typed, so each holds the frames asked
    // for up to then.
    keys->on_poll = [&] { asked.push_back(wake_count(frame_wanted)); };
    const uint32_t before = wake_count(frame_wanted);
    std::string typed = ask_string(text("ab") + special(0x4B00) + backspace + enter);
    EXPECT_EQ(typed, "a");
    // Waits before "a", "b", the arrow, Backspace and Enter; the arrow
    // changes nothing, so its wait asks for no frame of its own.
    ASSERT_EQ(asked.size(), 5u);
    // The prompt accounts for the first frame, then a, b and Backspace add one each. Whatever
    // Enter asks for is not recorded, because no wait follows it.
    const std::vector<uint32_t> expected{before + 1, before + 2, before + 3, before + 3,
                                         before + 4};
    EXPECT_EQ(asked, expected);
}

// What ends a wait for a key at once: with the fake's waits never timing
// out, only the wake that comes with it can end line input's wait.
struct wake_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and act on global
    // state only. It runs on the test's thread while the reader is inside line_input.
    void (*act)();
    // Chooses the check: the error code if true, otherwise the value and the row on screen.
    bool ends_with_error;
};
const wake_case wake_cases[] = {
    {"a_typed_key",
     [] {
         for (uint8_t c : {uint8_t{'7'}, uint8_t{13}}) {
             character_key_event(c, 1, false);
             character_key_event(c, 0, false);
         }
     },
     false},
    {"a_raised_error", [] { raise_error(5); }, true},
};

class line_input_wake_test : public line_input_test,
                             public ::testing::WithParamInterface<wake_case> {};

TEST_P(line_input_wake_test, ends_the_wait_without_a_timeout) {
    // Takes the scripted platform out again, so no key is typed by the wait itself. These settings
    // are made before the reader starts.
    fake_platform& f = install_fake_platform();
    f.real_sleep = true;
    f.hold_wait_timeouts = true;
    float v = -1;
    print("? ");
    input_variable_table[1] = {variable_kind::single_precision, &v};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        line_input(1, 1);
        done.store(true);
    });
    // Whether the reader is already waiting or not, the outcome is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    GetParam().act();
    // Allows at least five seconds, but stops as soon as the reader is done.
    for (int waited = 0; waited < 5000 && !done.load(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Noted before the stop flag is set, so a reader that had to be forced out still counts as a
    // failure.
    const bool ended = done.load();
    if (!ended) statement_frame.stop_flag.store(1);
    f.hold_wait_timeouts = false; // a stuck reader sees the stop within its timeout
    // The reader writes to v and done, which live in this function, so it must be joined before
    // they are checked or go out of scope. That is also why a stuck reader is released first.
    reader.join();
    f.real_sleep = false;
    EXPECT_TRUE(ended) << "the wait did not end";
    if (GetParam().ends_with_error) {
        EXPECT_EQ(statement_frame.error_code.load(), 5);
    } else {
        EXPECT_FLOAT_EQ(v, 7);
        EXPECT_EQ(row(1), "? 7");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, line_input_wake_test, ::testing::ValuesIn(wake_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(line_input_test, two_variables_take_one_field_each) {
    float a = 0;
    string_descriptor* b = string_new(0, 0);
    print("? ");
    // The first comma ends the number and the quoted one is part of the string. After the closing
    // quote of the last variable's field, both the comma and the 3 are refused, so neither appears
    // on the row.
    type(text("1.5,\"x,y\",3") + enter);
    input_variable_table[1] = {variable_kind::single_precision, &a};
    input_variable_table[2] = {variable_kind::string_variable, b};
    line_input(2, 1);
    EXPECT_FLOAT_EQ(a, 1.5f);
    EXPECT_EQ(value(b), "x,y");
    EXPECT_EQ(row(1), "? 1.5,\"x,y\"");
}

TEST_F(line_input_test, whole_line_mode_takes_commas_and_quotes) {
    // The flag is combined with the kind; without it the quotes would delimit a field and the
    // comma after them would be refused.
    input_variable_table[1] = {variable_kind::string_variable | input_whole_line, answer};
    print("? ");
    type(text("\"a\",b") + enter);
    line_input(1, 1);
    EXPECT_EQ(value(answer), "\"a\",b");
}

TEST_F(line_input_test, fixed_length_string_refuses_a_longer_field_and_is_padded) {
    char storage[4] = {'z', 'z', 'z', 'z'};
    string_descriptor fixed{};
    // The descriptor points at the local array, so checking storage shows that the text was
    // written in place.
    fixed.text = reinterpret_cast<uint8_t*>(storage);
    fixed.length = 4;
    fixed.fixed_length = 1;
    ask(variable_kind::string_variable, &fixed, text("abcde") + enter);
    EXPECT_EQ(std::string(storage, 4), "abcd");
    // Gives a fresh screen and an empty script, but storage still holds "abcd"; the expected "ab
    // " therefore shows that the last two bytes are overwritten with spaces.
    SetUp();
    ask(variable_kind::string_variable, &fixed, text("ab") + enter);
    EXPECT_EQ(std::string(storage, 4), "ab  ");
}

} // namespace
