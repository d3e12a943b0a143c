// The program in a terminal (--terminal) through a real pseudo-terminal,
// its output read back with libvterm: the exchange, refused keys, redraws,
// the keys standing for Pause and Break, every ending with the terminal
// restored, a terminal too small, message boxes drawn in text.
#include "program_fixture.h"
#include "terminal_harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Runs the program in a pseudo-terminal, types bytes at it as a terminal would, and checks the
// screen, the raw output, the exit code and the terminal modes left behind. The fixture holds the
// terminal run of one test. A test starts the program, waits until the row it needs shows the
// expected text, types, and waits again, because the program answers in its own time and a check
// made too early sees the old screen. Tests that compare two runs, or need one run per signal or
// environment, make their own terminal_run beside the fixture's. The last test uses a real xterm
// instead.
class terminal_program : public ::testing::Test {
  protected:
    // A failed ASSERT leaves a test before its program has ended. SIGKILL can be neither caught
    // nor ignored, so this works whatever state the program is in.
    void TearDown() override {
        if (t.running()) t.signal(SIGKILL);
    }
    // A failed ASSERT returns only from this method, not from the test, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop there too.
    void start(const std::vector<std::string>& args = {"--terminal"}, terminal_options options = {},
               const std::string& program = program_path()) {
        // emplace does nothing when the key exists, so a COLORTERM set by the test wins. options
        // is a copy, and the caller's own stays as it was.
        options.environment.emplace("COLORTERM", "truecolor");
        std::string error;
        ASSERT_TRUE(t.start(program, args, options, &error)) << error;
    }
    // The title on row 1 shows that drawing has begun, not that input is awaited. Tests wait for
    // the prompt on row 3 before they type.
    void start_at_title(terminal_options options = {}) {
        ASSERT_NO_FATAL_FAILURE(start({"--terminal"}, options));
        ASSERT_TRUE(row_is(1, title_text));
    }
    ::testing::AssertionResult row_is(int row, const std::string& text, int timeout_ms = 10000) {
        if (t.wait_row(row, text, scaled(timeout_ms))) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "row " << row << " never showed \"" << text << "\"; screen:\n"
               << t.screen().dump() << "stderr:\n"
               << t.error_output();
    }
    // The prompt "?" on row, nothing typed after it yet.
    ::testing::AssertionResult prompt(int row) { return row_is(row, "?"); }
    // The prompt on some row of the print region.
    ::testing::AssertionResult some_prompt() {
        // For screens that have scrolled or are about to, where the prompt's row is not known
        // beforehand. The whole trimmed row must be "?", so an answered prompt such as "? 5" does
        // not match, and row 25 is left out because it is no part of the print region.
        if (t.wait_screen(
                [](const vt::vterm_view& v) {
                    for (int r = 1; r <= 24; ++r)
                        if (v.row_trimmed(r) == "?") return true;
                    return false;
                },
                scaled(10000)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no prompt:\n" << t.screen().dump();
    }
    // Waits for the bare "?" first, so the answer cannot run ahead of the question. A terminal
    // sends a carriage return for Enter, hence "\r" and not "\n".
    void answer(int row, const std::string& text) {
        ASSERT_TRUE(prompt(row));
        t.type(text + "\r");
    }
    // Finds text wherever it stands, for messages and boxes whose position the tests do not fix.
    // Rows are searched one at a time, so text broken over two rows is not found.
    bool screen_shows(const std::string& text) {
        for (int r = 1; r <= t.screen().rows(); ++r)
            if (t.screen().row_text(r).find(text) != std::string::npos) return true;
        return false;
    }
    ::testing::AssertionResult ends(int timeout_ms = 10000) {
        if (t.wait_exit(scaled(timeout_ms))) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "still running; screen:\n" << t.screen().dump();
    }
    terminal_run t;
};

// The answer rows follow from the lines printed: title 1, question 2, prompt 3, question 4, prompt
// 5, heading 6, sum 7, question 8, prompt 9. The refused "x" adds its message on 10 and the
// question again on 11, which puts the next prompt on 12 and the farewell on 13.
TEST_F(terminal_program, the_whole_exchange_in_colour_then_a_key_ends_it_restored) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    answer(3, "3");
    answer(5, "4.5");
    answer(9, "x");
    answer(12, "n");
    ASSERT_TRUE(row_is(25, end_prompt));
    // In row order from row 1, so row r is expected[r - 1]. The sum is 3 + 4.5 = 7.5.
    const std::vector<std::string> expected = {
        title_text,    first_question, "? 3",        second_question, "? 4.5", sum_heading, " 7.5",
        more_question, "? x",          wrong_letter, more_question,   "? n",   farewell};
    for (int row = 1; row <= 13; ++row)
        EXPECT_EQ(t.screen().row_trimmed(row), expected[static_cast<size_t>(row - 1)])
            << t.screen().dump();
    for (int row = 14; row <= 24; ++row) EXPECT_EQ(t.screen().row_trimmed(row), "");
    // Light grey on black, as the VGA text screen shows it.
    EXPECT_EQ(t.screen().fg(1, 1), 0xAAAAAAu);
    EXPECT_EQ(t.screen().bg(1, 1), 0x000000u);
    // A cell nothing was printed in: the blank part of the screen must be black as well, not only
    // the cells behind text.
    EXPECT_EQ(t.screen().bg(24, 80), 0x000000u);
    EXPECT_TRUE(t.screen().alternate_screen());
    // The end prompt must hold the program until a key comes, so it is given time in which it
    // could wrongly end by itself.
    t.pump(scaled(300));
    EXPECT_TRUE(t.running()) << "ended without a key";
    t.type(" ");
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
}

TEST_F(terminal_program, refused_keys_leave_the_line_and_backspace_takes_one_back) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    ASSERT_TRUE(prompt(3));
    // A letter, then the sequences terminals send for the up arrow and for F1. Each sequence has
    // to be taken as one key, with none of its bytes left on the line.
    t.type("a\x1b[A\x1bOP");
    t.pump(scaled(200));
    EXPECT_EQ(t.screen().row_trimmed(3), "?") << "letters, arrows and F1 are refused";
    // 0x7f is what most terminals send for Backspace. "12" becomes "1", and the "3" typed next
    // makes it "13".
    t.type("12\x7f");
    ASSERT_TRUE(row_is(3, "? 1"));
    t.type("3\r");
    ASSERT_TRUE(row_is(4, second_question));
    EXPECT_EQ(t.screen().row_trimmed(3), "? 13");
    // The cursor stands after the prompt of the next question.
    ASSERT_TRUE(prompt(5));
    EXPECT_TRUE(t.wait_screen(
        [](const vt::vterm_view& v) {
            // The prompt is "? ", two cells wide, so the cursor waits in column 3, although the
            // trimmed row shows only "?".
            return v.cursor_visible() && v.cursor_row() == 5 && v.cursor_column() == 3;
        },
        scaled(3000)))
        << "cursor at " << t.screen().cursor_row() << "," << t.screen().cursor_column();
}

TEST_F(terminal_program, a_long_answer_wraps_and_the_screen_scrolls) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    answer(3, "1");
    answer(5, "2");
    const std::string long_answer(100, 'w');
    answer(9, long_answer);
    ASSERT_TRUE(row_is(11, wrong_letter));
    // The prompt takes 2 of the 80 columns, so 78 of the 100 letters fit on row 9 and the other 22
    // go to row 10. The refusal therefore stands on row 11 and the next prompt on row 13.
    EXPECT_EQ(t.screen().row_trimmed(9), "? " + long_answer.substr(0, 78));
    EXPECT_EQ(t.screen().row_trimmed(10), long_answer.substr(78));
    // Enough calculations to scroll the print region (rows 1 to 24).
    answer(13, "i");
    // The same answer goes to whichever question is up, since only the number of printed lines
    // matters here. The loop ends as soon as the title has left row 1, and the wait after it gives
    // the last scroll time to show.
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(some_prompt());
        t.type("5\r");
        t.pump(scaled(300));
        if (t.screen().row_trimmed(1) != title_text) break;
    }
    ASSERT_TRUE(t.wait_screen(
        [](const vt::vterm_view& v) { return v.row_trimmed(1) != title_text; }, scaled(10000)))
        << "never scrolled:\n"
        << t.screen().dump();
    EXPECT_EQ(t.screen().row_trimmed(25), "") << "row 25 lies outside the print region";
}

// Had the key that ends the pause been typed as well, row 3 would read "? 73" instead of "? 3".
// Ctrl+S reaches the program as a byte only while the terminal driver's own flow control is off;
// otherwise the driver would keep it and stop the output.
TEST_F(terminal_program, ctrl_s_pauses_until_a_key_that_is_not_typed) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    ASSERT_TRUE(prompt(3));
    t.type("\x13"); // Ctrl+S: Pause
    t.pump(scaled(100));
    t.type("7"); // resumes, and is not typed
    t.pump(scaled(200));
    t.type("3\r");
    ASSERT_TRUE(row_is(4, second_question));
    EXPECT_EQ(t.screen().row_trimmed(3), "? 3");
}

TEST_F(terminal_program, ctrl_c_is_break_and_ends_with_code_0_restored) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    ASSERT_TRUE(prompt(3));
    t.type("\x03");
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
    // The raw output is searched, not the screen, because by now the program has given the
    // terminal back and its own screen is gone.
    EXPECT_EQ(t.output().find(end_prompt), std::string::npos) << "no end prompt after Break";
}

TEST_F(terminal_program, closing_the_terminal_is_the_close_request_with_code_0) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    ASSERT_TRUE(prompt(3));
    t.hang_up();
    ASSERT_TRUE(ends());
    // The default action of SIGHUP would end the process by that signal, so a zero here shows that
    // the program handled the hang-up itself. No terminal is left whose restored state could be
    // checked.
    EXPECT_EQ(t.term_signal(), 0);
    EXPECT_EQ(t.exit_code(), 0) << t.error_output();
    EXPECT_EQ(t.error_output(), "");
}

// A program ends only once, so each signal gets a run of its own and the fixture's t stays
// unstarted.
TEST_F(terminal_program, sigterm_and_sigint_end_it_cleanly_restored) {
    for (int sig : {SIGTERM, SIGINT}) {
        terminal_run run;
        std::string error;
        ASSERT_TRUE(run.start(program_path(), {"--terminal"}, {}, &error)) << error;
        ASSERT_TRUE(run.wait_row(3, "?", scaled(10000))) << run.screen().dump();
        run.signal(sig);
        ASSERT_TRUE(run.wait_exit(scaled(10000))) << "signal " << sig;
        EXPECT_TRUE(ended_cleanly_in_terminal(run)) << "signal " << sig;
    }
}

TEST_F(terminal_program, a_small_terminal_shows_why_until_it_is_made_large_enough) {
    terminal_options small;
    small.rows = 20;
    small.columns = 60;
    ASSERT_NO_FATAL_FAILURE(start({"--terminal"}, small));
    ASSERT_TRUE(t.wait_screen([&](const vt::vterm_view&) { return screen_shows("80 x 25"); },
                              scaled(10000)))
        << t.screen().dump();
    // The message gives columns before rows, the other way round from resize, which takes rows
    // first.
    EXPECT_TRUE(screen_shows("60 x 20"));
    EXPECT_FALSE(t.screen().cursor_visible());
    t.resize(25, 80);
    ASSERT_TRUE(row_is(1, title_text));
    ASSERT_TRUE(prompt(3));
    // Larger: the screen at the top left, the rest blank.
    t.resize(30, 100);
    // The new width is awaited together with the text, because the old 80-column picture already
    // has the question on row 2 and would pass by itself.
    ASSERT_TRUE(t.wait_screen(
        [](const vt::vterm_view& v) {
            return v.columns() == 100 && v.row_trimmed(2) == first_question;
        },
        scaled(10000)));
    ASSERT_TRUE(row_is(1, title_text));
    EXPECT_EQ(t.screen().row_trimmed(26), "");
    t.type("3\r");
    ASSERT_TRUE(row_is(4, second_question));
}

TEST_F(terminal_program, no_display_and_a_terminal_choose_the_terminal_by_themselves) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(row_is(1, title_text));
    t.type("\x03");
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
}

TEST_F(terminal_program, kitty_keyboard_reports_type_and_the_flags_are_taken_back) {
    terminal_options kitty;
    kitty.kitty = true;
    ASSERT_NO_FATAL_FAILURE(start_at_title(kitty));
    // In the kitty keyboard protocol "CSI > flags u" pushes a set of flags. 27 is 1 + 2 + 8 + 16:
    // unambiguous keys, press and release events, every key as an escape code, and the text of a
    // key. The reports below are typed only once the program has asked for them.
    ASSERT_TRUE(t.wait_screen(
        [&](const vt::vterm_view&) { return t.output().find("\x1b[>27u") != std::string::npos; },
        scaled(5000)))
        << "the flags were never pushed";
    ASSERT_TRUE(prompt(3));
    // Shift down, "3" typed by the key "3" with Shift up again... plain "3",
    // then Enter, each pressed and released.
    t.type("\x1b[51;;51u\x1b[51;1:3u\x1b[13u\x1b[13;1:3u", 20);
    ASSERT_TRUE(row_is(4, second_question));
    // Event type 3 after the colon is a release. If releases counted as presses, the line would
    // read "? 33".
    EXPECT_EQ(t.screen().row_trimmed(3), "? 3");
    // Ctrl+C reported by the protocol is Break as well.
    t.type("\x1b[57442;5u\x1b[99;5u", 20);
    // 57442 is the protocol's code for the left Control key and 99 is "c". The modifier field is 1
    // plus the modifier bits, so 5 means Ctrl, whose bit is 4.
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
}

TEST_F(terminal_program, without_a_terminal_it_says_so_and_ends_with_code_1) {
    // The harness would give the program a terminal, so the child is made by hand, with its three
    // standard descriptors on /dev/null before the program replaces it.
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        execl(program_path().c_str(), program_path().c_str(), "--terminal", nullptr);
        // Reached only when execl fails. 127 cannot be mistaken for the expected 1, and _exit
        // leaves the test process's buffers and exit handlers, copied by fork, unused.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// --- endings by signal -------------------------------------------------------

#ifdef VORENDIL_E2E_SANITIZED
constexpr bool sanitized = true;
#else
// Handed to the signal checks, and it turns off the peak memory bound below, since a sanitizer's
// own memory would blur that comparison.
constexpr bool sanitized = false;
#endif

class terminal_signal : public ::testing::TestWithParam<signal_case> {};

TEST_P(terminal_signal, restores_the_terminal_and_ends_or_stops_as_the_signal_says) {
    // The helper describes whatever went wrong as text, so an empty string is the pass and a
    // failure prints its own explanation.
    const std::string problems = signal_ending_problems(GetParam(), -1, sanitized);
    EXPECT_EQ(problems, "") << "SIG" << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(every_ending_signal, terminal_signal,
                         ::testing::ValuesIn(terminal_signal_table()),
                         [](const ::testing::TestParamInfo<signal_case>& i) {
                             // The signal's name becomes the last part of the test's name, so it
                             // must be unique in the table and made only of characters GoogleTest
                             // accepts there.
                             return std::string(i.param.name);
                         });

TEST_F(terminal_program, continued_in_the_background_it_stops_until_it_is_given_the_terminal) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    ASSERT_TRUE(prompt(3));
    t.signal(SIGTSTP);
    ASSERT_TRUE(t.wait_stopped(0, scaled(10000), nullptr));
    // As "bg" does: the shell keeps the terminal and the job runs on.
    t.shell_takes_terminal();
    t.pump(50);
    t.signal(SIGCONT);
    int stop_signal = 0;
    ASSERT_TRUE(t.wait_stopped(1, scaled(10000), &stop_signal))
        << "ran on in the background (or spun there)";
    // The kernel stops a background job with SIGTTIN when it reads from the terminal and with
    // SIGTTOU when it changes the terminal's modes. Which comes first depends on what the program
    // tries first, so either will do.
    EXPECT_TRUE(stop_signal == SIGTTOU || stop_signal == SIGTTIN) << stop_signal;
    EXPECT_TRUE(terminal_given_back(t)) << "the background job took the shell's terminal";
    // As "fg" does.
    t.shell_gives_terminal();
    t.pump(50);
    t.signal(SIGCONT);
    // After the stop the program has to enter the alternate screen again and draw everything anew,
    // not just what changed, so both the title and the waiting prompt are looked for.
    ASSERT_TRUE(t.wait_screen(
        [](const vt::vterm_view& v) {
            return v.alternate_screen() && v.row_trimmed(1) == title_text &&
                   v.row_trimmed(3) == "?";
        },
        scaled(10000)))
        << t.screen().dump();
    EXPECT_TRUE(raw_again(t));
    t.type("3\r");
    ASSERT_TRUE(row_is(4, second_question));
    t.type("\x03");
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
}

TEST(terminal_blocked, sigterm_ends_it_restored_while_the_terminal_takes_no_output) {
    int64_t took = 0;
    EXPECT_EQ(blocked_output_ending_problems(&took), "");
    std::printf("ended %lld ms after SIGTERM without its output being read\n",
                static_cast<long long>(took));
}

TEST_F(terminal_program, a_huge_terminal_is_too_large_and_costs_no_memory_for_its_size) {
    // Run at the usual size beside the huge one, as the measure for its memory. An absolute limit
    // would depend on the machine and its libraries.
    terminal_run normal;
    std::string error;
    ASSERT_TRUE(normal.start(program_path(), {"--terminal"}, {}, &error)) << error;
    terminal_options huge;
    // The largest value the 16-bit fields of a terminal's window size can hold. At one byte a
    // cell, 65535 x 65535 would already take about 4 GiB, so a buffer made to the reported size
    // far exceeds the margin of 8 MiB below. The view stays at 25 x 80 so that the reading side
    // need not hold such a screen either.
    huge.rows = 65535;
    huge.columns = 65535;
    huge.view_rows = 25;
    huge.view_columns = 80;
    ASSERT_NO_FATAL_FAILURE(start({"--terminal"}, huge));
    ASSERT_TRUE(t.wait_screen([&](const vt::vterm_view&) { return screen_shows("too large"); },
                              scaled(10000)))
        << t.screen().dump() << t.error_output();
    EXPECT_TRUE(screen_shows("65535 x 65535"));
    // The ordinary run must have reached its prompt before its peak is read, or the measure would
    // leave out part of its start-up.
    ASSERT_TRUE(normal.wait_row(3, "?", scaled(10000)));
    t.pump(scaled(300));
    const long huge_kb = t.peak_memory_kb(), normal_kb = normal.peak_memory_kb();
    std::printf("peak resident memory: %ld kB in 65535 x 65535, %ld kB in 80 x 25\n", huge_kb,
                normal_kb);
    if (!sanitized) {
        EXPECT_LT(huge_kb, normal_kb + 8 * 1024);
    }
    // Made usable, it shows the screen.
    t.resize_reported(25, 80);
    ASSERT_TRUE(row_is(1, title_text));
    ASSERT_TRUE(prompt(3));
    t.type("3\r");
    ASSERT_TRUE(row_is(4, second_question));
    t.type("\x03");
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
    // TearDown looks only after t, so this second program is ended here.
    normal.signal(SIGKILL);
}

TEST_F(terminal_program, a_terminal_without_cursor_addressing_is_refused_with_one_line) {
    std::vector<std::map<std::string, std::string>> environments = {{{"TERM", "dumb"}}};
    // A terminfo entry of its own without cup, where tic can make one.
    char folder[] = "/tmp/vorendil-terminfo.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The destructor runs on every way out of the test, a failed ASSERT included. The error_code
    // overload keeps a failed removal from throwing out of a destructor.
    struct removed_at_the_end {
        std::string path;
        ~removed_at_the_end() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } compiled{folder};
    const std::string source = std::string(folder) + "/nocup.ti";
    // The stream is a temporary, closed at the end of this statement, so the whole source is on
    // disk before tic reads it.
    std::ofstream(source) << "nocup|a terminal without cursor addressing,\n"
                             "\tam, cols#80, lines#25, bel=^G, cr=\\r, cud1=\\n,\n";
    const std::string compile =
        "tic -x -o '" + std::string(folder) + "' '" + source + "' 2>/dev/null";
    // Anything but 0 means that tic is absent or refused the source. The test then goes on with
    // TERM=dumb alone instead of failing.
    if (std::system(compile.c_str()) == 0)
        environments.push_back({{"TERM", "nocup"}, {"TERMINFO", folder}});
    else
        std::printf("no tic: only TERM=dumb tried\n");
    for (const auto& environment : environments) {
        terminal_run run;
        terminal_options options;
        options.environment = environment;
        std::string error;
        ASSERT_TRUE(run.start(program_path(), {"--terminal"}, options, &error)) << error;
        ASSERT_TRUE(run.wait_exit(scaled(10000)));
        const std::string term = environment.at("TERM");
        EXPECT_EQ(run.exit_code(), 1) << term;
        const std::string err = run.error_output();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("cursor"), std::string::npos) << err;
        EXPECT_NE(err.find(term), std::string::npos) << err;
        // The refusal has to come before any escape sequence, because this terminal could not undo
        // one.
        EXPECT_EQ(run.output(), "") << "wrote to a terminal it refused";
        termios now{};
        ASSERT_TRUE(run.modes_now(&now));
        // c_lflag holds the echo, line editing and signal key modes. Unchanged, it shows that the
        // terminal was not left in raw mode.
        EXPECT_EQ(now.c_lflag, run.modes_before().c_lflag);
    }
}

// Ends the program with Ctrl+C at its first prompt once it has run for a
// while; how long from the key to its end.
int64_t ending_time(bool answering) {
    // Every failure gives -1, which no measured time can be, so the caller can count failed runs.
    terminal_run t;
    terminal_options options;
    options.answer_queries = answering;
    std::string error;
    if (!t.start(program_path(), {"--terminal"}, options, &error)) return -1;
    if (!t.wait_row(3, "?", scaled(10000))) return -1;
    // Past the time a terminal has to answer the queries.
    t.pump(1300);
    const int64_t sent = now_ms();
    t.type("\x03", 0);
    if (!t.wait_exit(scaled(10000))) return -1;
    if (!ended_cleanly_in_terminal(t)) return -1;
    return now_ms() - sent;
}

TEST(terminal_replies, a_terminal_that_never_answers_does_not_make_the_ending_wait) {
    // The two kinds of run alternate, so a spell of load on the machine falls on both lists and
    // not on one alone.
    std::vector<int64_t> answering, silent;
    for (int round = 0; round < 5; ++round) {
        answering.push_back(ending_time(true));
        silent.push_back(ending_time(false));
    }
    for (auto list : {&answering, &silent}) {
        // Failed runs are ruled out before the medians are used: a -1 would sort to the front and
        // pull the median down.
        ASSERT_EQ(std::count(list->begin(), list->end(), -1), 0) << "a run failed";
        std::sort(list->begin(), list->end());
    }
    // Index 2 is the middle of five sorted times. With medians of, say, 30 ms with answers and 230
    // ms without, the bound would be 150 ms and the test would fail.
    std::printf("ending after Ctrl+C, median of 5 interleaved runs: %lld ms with answers, %lld ms "
                "without\n",
                static_cast<long long>(answering[2]), static_cast<long long>(silent[2]));
    // The wait for replies that never come was 200 ms or more; the medians
    // of the same ending otherwise differ by what the load makes of them.
    EXPECT_LT(silent[2], answering[2] + 120);
}

// Bytes the program writes for what it changes, read back through libvterm.
TEST_F(terminal_program, a_typed_digit_and_a_scrolled_line_cost_few_bytes) {
    ASSERT_NO_FATAL_FAILURE(start_at_title());
    ASSERT_TRUE(prompt(3));
    std::vector<size_t> digit_bytes;
    std::string typed = "? ";
    for (int i = 0; i < 9; ++i) {
        // Taken before the key is sent. The short pump after the row has changed collects bytes
        // that trail the digit, so they count for this digit and not for the next.
        const size_t before = t.output().size();
        const char digit = static_cast<char>('1' + i);
        typed += digit;
        t.type(std::string(1, digit), 0);
        ASSERT_TRUE(row_is(3, typed));
        t.pump(20);
        digit_bytes.push_back(t.output().size() - before);
    }
    std::vector<size_t> sorted = digit_bytes;
    std::sort(sorted.begin(), sorted.end());
    std::printf("bytes per typed digit:");
    for (size_t b : digit_bytes) std::printf(" %zu", b);
    std::printf(" (median %zu; a cursor flash adds 6)\n", sorted[sorted.size() / 2]);
    // A digit is one byte when the cursor already stands in its cell. sorted[9 / 2] is the fifth
    // smallest of nine, so as many as four digits may cost more, through a cursor flash for
    // instance, without failing the test.
    EXPECT_LE(sorted[sorted.size() / 2], 3u);
    t.type("\r");
    // Answers until the print region scrolls, then the bytes per line it
    // scrolled, the screen's text checked line by line.
    answer(5, "2");
    answer(9, "i");
    size_t bytes = 0;
    int scrolled = 0;
    for (int round = 0; round < 16; ++round) {
        ASSERT_TRUE(some_prompt());
        // Lets late output of the previous round arrive before the rows and the byte count are
        // taken, or it would be charged to this round.
        t.pump(50);
        std::vector<std::string> before_rows;
        for (int r = 1; r <= 25; ++r) before_rows.push_back(t.screen().row_trimmed(r));
        const size_t before = t.output().size();
        // Walks up from row 24 to the last row with text, which is the prompt's. The row above it
        // tells which question is up, and so whether "i" or a number is due.
        int last = 24;
        while (last > 1 && before_rows[static_cast<size_t>(last - 1)] == "") --last;
        // Numbers that differ from round to round, so that no screen
        // repeats the one before.
        const bool question =
            last > 1 && before_rows[static_cast<size_t>(last - 2)] == more_question;
        t.type(question ? "i\r" : std::to_string(100 + round) + "\r");
        // The next prompt: the last text of the print region is "?" again,
        // on a screen that changed.
        ASSERT_TRUE(t.wait_screen(
            [&](const vt::vterm_view& v) {
                int bottom = 24;
                while (bottom > 1 && v.row_trimmed(bottom) == "") --bottom;
                bool changed = false;
                for (int r = 1; r <= 24 && !changed; ++r)
                    changed = v.row_trimmed(r) != before_rows[static_cast<size_t>(r - 1)];
                // The old screen ends in "?" too, so without the check for a change the wait would
                // be over before the answer had any effect.
                return changed && v.row_trimmed(bottom) == "?";
            },
            scaled(10000)))
            << t.screen().dump();
        t.pump(50);
        if (last < 24) continue; // the print region is not full yet
        // How far the old rows moved up (the prompt's row, where the answer
        // was typed, left out).
        int shift = -1;
        // Tries the smallest shift first. For k = 2, new rows 1 to 21 must equal old rows 3 to 23.
        // An answer adds two lines (a question and its prompt) or four (heading, sum, question,
        // prompt), so the limit of 7 leaves room.
        for (int k = 1; k < 8 && shift < 0; ++k) {
            bool same = true;
            for (int r = 1; r + k <= 23 && same; ++r)
                same = t.screen().row_trimmed(r) == before_rows[static_cast<size_t>(r + k - 1)];
            if (same) shift = k;
        }
        ASSERT_GT(shift, 0) << t.screen().dump();
        EXPECT_EQ(t.screen().row_trimmed(25), "");
        std::printf("round %d: %zu bytes, %d lines scrolled\n", round, t.output().size() - before,
                    shift);
        if (shift > 0) {
            bytes += t.output().size() - before;
            scrolled += shift;
        }
    }
    // Also keeps the divisions below from dividing by zero.
    ASSERT_GT(scrolled, 0) << "never scrolled:\n" << t.screen().dump();
    std::printf("%zu bytes for %d scrolled lines: %zu per line\n", bytes, scrolled,
                bytes / static_cast<size_t>(scrolled));
    EXPECT_LE(bytes / static_cast<size_t>(scrolled), 100u);
}

// Message boxes without a display, through the test-only fault program.
class terminal_faults : public terminal_program {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, so no test here starts a program
        // that does not exist.
        if (faults_path().empty()) GTEST_SKIP() << "vorendil_faults is not built";
    }
    void start_fault(const std::string& fault) {
        ASSERT_NO_FATAL_FAILURE(
            start({"--terminal", "--vorendil-fault=" + fault}, {}, faults_path()));
    }
    ::testing::AssertionResult box_shown(const std::string& title) {
        if (t.wait_screen([&](const vt::vterm_view&) { return screen_shows(title); },
                          scaled(10000)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no box \"" << title << "\":\n"
                                             << t.screen().dump();
    }
};

TEST_F(terminal_faults, the_error_box_takes_return_as_yes_and_ignores_escape) {
    ASSERT_NO_FATAL_FAILURE(start_fault("error:5:3"));
    ASSERT_TRUE(box_shown("Unhandled Error #5"));
    EXPECT_TRUE(screen_shows("Illegal function call"));
    EXPECT_TRUE(screen_shows("[ Yes ]"));
    // The same byte begins every escape sequence, so a lone one is known to be the Escape key only
    // when nothing follows it. The wait after it leaves time for that before the box is checked.
    t.type("\x1b");
    t.pump(scaled(400));
    EXPECT_TRUE(screen_shows("Unhandled Error #5")) << "Escape answered the Yes/No box";
    t.type("\r");
    // The box must go first, and then the dialogue has to move on to its next question, which
    // shows that Yes continued the program and did not merely close the box.
    ASSERT_TRUE(t.wait_screen([&](const vt::vterm_view&) { return !screen_shows("Unhandled"); },
                              scaled(10000)));
    ASSERT_TRUE(t.wait_screen([&](const vt::vterm_view&) { return screen_shows(second_question); },
                              scaled(10000)))
        << t.screen().dump();
    EXPECT_TRUE(t.running());
}

TEST_F(terminal_faults, no_in_the_error_box_ends_with_code_0_restored) {
    ASSERT_NO_FATAL_FAILURE(start_fault("error:5:3"));
    ASSERT_TRUE(box_shown("Unhandled Error #5"));
    t.type("\t\r"); // to No, and take it
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
}

TEST_F(terminal_faults, a_critical_error_box_ends_with_code_0_restored) {
    ASSERT_NO_FATAL_FAILURE(start_fault("critical:301:3"));
    ASSERT_TRUE(box_shown("Critical Error #301"));
    EXPECT_TRUE(screen_shows("Invalid size"));
    t.type("\r");
    ASSERT_TRUE(ends());
    EXPECT_TRUE(ended_cleanly_in_terminal(t));
}

TEST_F(terminal_faults, a_crash_leaves_the_terminal_restored) {
    ASSERT_NO_FATAL_FAILURE(start_fault("crash:3"));
    ASSERT_TRUE(ends());
    // A crash may end the program by a signal, or with a nonzero code where a handler or a
    // sanitizer steps in. Both count, and only the terminal's state is checked after it, as this
    // is no clean ending.
    EXPECT_TRUE(t.term_signal() != 0 || t.exit_code() != 0) << "the crash went unnoticed";
    EXPECT_TRUE(terminal_restored(t));
}

} // namespace

namespace {

// A smoke run in a real terminal: xterm on a private Xvfb, the dialogue
// typed into it with XTest keys, the exit code written by the shell.
TEST(terminal_in_xterm, the_dialogue_runs_to_its_end_with_code_0) {
    const char* xterm = "/usr/bin/xterm";
    if (access(xterm, X_OK) != 0) GTEST_SKIP() << "no xterm";
    xvfb_server server;
    std::string error;
    ASSERT_TRUE(server.start(1024, 768, &error)) << error;
    char folder[] = "/tmp/vorendil-xterm.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string code_file = std::string(folder) + "/code";
    // xterm does not pass on the exit code of what it runs, so the shell writes it to a file, and
    // stderr goes to another. The quotes keep a program path with spaces in one piece.
    const std::string command =
        "'" + program_path() + "' --terminal 2>" + folder + "/stderr; echo $? >" + code_file;
    child_process term;
    ASSERT_TRUE(term.start(xterm,
                           {"-fn", "8x16", "-geometry", "80x25+0+0", "-T", "vorendil-in-xterm",
                            "-e", "sh", "-c", command},
                           server.display_name(), &error))
        << error;
    x_client x;
    ASSERT_TRUE(x.open(server.display_name()));
    XID_t w = x.wait_window("vorendil-in-xterm", 0, scaled(10000));
    ASSERT_NE(w, 0u) << "no xterm window";
    // The program's start-up waits for the wall clock's next second.
    sleep_ms(scaled(2500));
    x.focus(w);
    // Nothing here can read xterm's screen, so fixed pauses stand where the other tests wait for a
    // row. The answers are the two numbers and "n"; the space after them is the key that the end
    // prompt waits for.
    for (const char* line : {"3\n", "4.5\n", "n\n"}) {
        x.type_text(line, 30);
        sleep_ms(scaled(300));
    }
    sleep_ms(scaled(500));
    x.type_text(" ", 0);
    // xterm closes when its shell ends, and the shell writes the code before that, so the file is
    // complete once this wait succeeds. Were it missing, code would stay empty and fail the
    // comparison.
    ASSERT_TRUE(term.wait_exit(scaled(15000))) << "xterm is still running";
    std::ifstream in(code_file);
    std::string code;
    std::getline(in, code);
    EXPECT_EQ(code, "0") << "the program's exit code";
    std::ifstream err(std::string(folder) + "/stderr");
    std::stringstream err_text;
    err_text << err.rdbuf();
    EXPECT_EQ(err_text.str(), "");
}

} // namespace
