// One table of key sequences, typed into the window (XTest keys) and into
// the terminal (the bytes a terminal sends for the same keys): both front
// ends must show the same screen text.
#include "program_fixture.h"
#include "terminal_harness.h"

#include <X11/keysym.h>

using namespace e2e;

namespace {

// Each value needs a case in both terminal_bytes and type_in_window. One handled on a single side
// would feed the two front ends different input, and the comparison would fail for that reason
// alone.
enum class key {
    text,
    backspace,
    left,
    right,
    home,
    end,
    del,
    ins,
    esc,
    f1,
    tab,
    shift_tab,
    ctrl_a
};

// text counts only when k is key::text. Its empty default lets the table write a single key as
// just {key::left}.
struct step {
    key k;
    std::string text = {};
};

struct front_end_case {
    const char* name;
    std::vector<step> steps;
    int done_row; // typed in full once this row shows done_text
    std::string done_text;
};

// The names become test names through the generator at the end, so they must be unique and hold
// only letters, digits and underscores.
const front_end_case cases[] = {
    {"a_sum", {{key::text, "3\n"}, {key::text, "4.5\n"}}, 8, more_question},
    {"letters_are_refused", {{key::text, "a3b\n"}}, 4, second_question},
    {"backspace_takes_one_back",
     {{key::text, "12"}, {key::backspace}, {key::text, "3\n"}},
     4,
     second_question},
    {"editing_and_function_keys_type_nothing_in_a_number",
     {{key::text, "3"},
      {key::left},
      {key::home},
      {key::f1},
      {key::del},
      {key::ins},
      {key::end},
      {key::right},
      {key::text, "\n"}},
     4,
     second_question},
    {"esc_and_tab_in_a_number",
     {{key::text, "3"}, {key::esc}, {key::tab}, {key::text, "\n"}},
     4,
     second_question},
    {"ctrl_a_and_shift_tab_in_a_number",
     {{key::text, "3"}, {key::ctrl_a}, {key::shift_tab}, {key::text, "\n"}},
     4,
     second_question},
    {"a_long_answer_wraps",
     {{key::text, "1\n2\n"}, {key::text, std::string(90, 'z') + "\n"}},
     11,
     wrong_letter},
};

std::string terminal_bytes(const step& s) {
    switch (s.k) {
    case key::text: {
        std::string out = s.text;
        // The table writes Enter as \n, but a terminal sends a carriage return for that key: "3\n"
        // goes out as "3\r".
        for (char& c : out)
            if (c == '\n') c = '\r';
        return out;
    }
    case key::backspace: return "\x7f";
    case key::left: return "\x1b[D";
    case key::right: return "\x1b[C";
    case key::home: return "\x1b[H";
    case key::end: return "\x1b[F";
    case key::del: return "\x1b[3~";
    case key::ins: return "\x1b[2~";
    case key::esc: return "\x1b";
    case key::f1: return "\x1bOP";
    case key::tab: return "\t";
    case key::shift_tab: return "\x1b[Z";
    case key::ctrl_a: return "\x01";
    }
    return "";
}

void type_in_window(session& s, const step& st) {
    x_client& x = s.x();
    // XTest keys go to whichever window has the focus, so it is set again before every step.
    x.focus(s.window());
    switch (st.k) {
    case key::text: s.type(st.text); return;
    case key::backspace: x.tap(XK_BackSpace); break;
    case key::left: x.tap(XK_Left); break;
    case key::right: x.tap(XK_Right); break;
    case key::home: x.tap(XK_Home); break;
    case key::end: x.tap(XK_End); break;
    case key::del: x.tap(XK_Delete); break;
    case key::ins: x.tap(XK_Insert); break;
    case key::esc: x.tap(XK_Escape); break;
    case key::f1: x.tap(XK_F1); break;
    case key::tab: x.tap(XK_Tab); break;
    case key::shift_tab: x.tap_with(XK_Shift_L, XK_Tab); break;
    case key::ctrl_a: x.tap_with(XK_Control_L, XK_a); break;
    }
    // Reached by the single keys alone, since text returns from its own case. The pause gives the
    // program time to handle a key before the next step.
    sleep_ms(30);
}

class front_ends : public ::testing::TestWithParam<front_end_case> {};

TEST_P(front_ends, give_the_same_screen_text) {
    const front_end_case& c = GetParam();
    // Both runs are alive at once and get each step in turn, so one loop over the steps serves
    // both.
    session window;
    std::string error;
    ASSERT_TRUE(window.start(program_path(), {}, &error)) << error;
    terminal_run terminal;
    ASSERT_TRUE(terminal.start(program_path(), {"--terminal"}, {}, &error)) << error;

    text_screen w;
    ASSERT_TRUE(window.wait_row(3, "?", scaled(10000), &w)) << w.dump();
    ASSERT_TRUE(terminal.wait_row(3, "?", scaled(10000))) << terminal.screen().dump();
    for (const step& st : c.steps) {
        type_in_window(window, st);
        terminal.type(terminal_bytes(st), 15);
        // A lone Esc is the Esc key once nothing follows it for a moment.
        if (st.k == key::esc) terminal.pump(150);
    }
    // Waiting for the final row on both sides keeps the comparison from catching one front end
    // halfway through the answers.
    ASSERT_TRUE(window.wait_row(c.done_row, c.done_text, scaled(10000), &w)) << w.dump();
    ASSERT_TRUE(terminal.wait_row(c.done_row, c.done_text, scaled(10000)))
        << terminal.screen().dump();
    // The waits above vouch for one row only. This settling time lets the remaining rows arrive on
    // both sides.
    sleep_ms(scaled(200));
    terminal.pump(scaled(200));
    // w still holds the screen from the wait, so it is read again after the settling time.
    w = window.screen();
    // Rows count from 1. EXPECT rather than ASSERT goes on after a mismatch, so one run reports
    // every differing row.
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(terminal.screen().row_trimmed(row), w.row_trimmed(row))
            << "row " << row << "\nwindow:\n"
            << w.dump() << "terminal:\n"
            << terminal.screen().dump();
    // The steps stop in the middle of the dialogue, so the program is normally still running here
    // and no exit code is checked, only what it wrote to stderr.
    if (window.process().running()) window.process().kill_now();
    EXPECT_EQ(window.process().error_output(), "");
    EXPECT_EQ(terminal.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(table, front_ends, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
