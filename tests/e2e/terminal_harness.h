// The program under test in a pseudo-terminal, with a real terminal
// emulator (libvterm) on the other side: what the program draws is read
// back as cells, its terminal's modes are checked after it ends, and keys
// are the bytes a terminal sends for them.
#pragma once

#include "vterm_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace e2e {

struct terminal_options {
    int rows = 25, columns = 80;
    // Environment given to the program besides the test's own (DISPLAY and
    // WAYLAND_DISPLAY are removed); TERM defaults to xterm-256color.
    std::map<std::string, std::string> environment;
    // Answer the kitty keyboard protocol's query as a terminal that speaks it.
    bool kitty = false;
    // Shown on the main screen before the program starts (a shell's prompt).
    std::string before = "$ vorendil";
    // Answer the queries a terminal answers (device attributes, modes).
    bool answer_queries = true;
    // The emulator's own size when it differs from the terminal's reported
    // one (0: the same).
    int view_rows = 0, view_columns = 0;
};

// The program runs as a job of a small shell in its terminal's session: in a
// process group of its own, the terminal's foreground group, its parent (the
// shell) in the same session. So its stops are real stops (a process group
// without such a parent has them discarded), and the shell can take the
// terminal from it and give it back as job control does.

class terminal_run {
  public:
    terminal_run() = default;
    terminal_run(const terminal_run&) = delete;
    terminal_run& operator=(const terminal_run&) = delete;
    ~terminal_run();

    bool start(const std::string& program, const std::vector<std::string>& args,
               const terminal_options& options, std::string* error);
    // Reads what the program wrote for up to ms (less once it has ended).
    void pump(int ms);
    // Writes bytes as the terminal sends them for keys, gap_ms apart.
    void type(const std::string& bytes, int gap_ms = 10);
    void resize(int rows, int columns);
    // The size the terminal reports, the emulator left as it is.
    void resize_reported(int rows, int columns);
    void signal(int sig);
    // The shell takes the terminal (the program is in the background then),
    // or gives it back to the program.
    void shell_takes_terminal();
    void shell_gives_terminal();
    // Waits until the program has been stopped more than `stops` times in
    // all (true; the last stop's signal in stop_signal).
    bool wait_stopped(int stops, int timeout_ms, int* stop_signal);
    // Waits until it has been continued more than `continues` times.
    bool wait_continued(int continues, int timeout_ms);
    int stops() {
        read_events();
        return stop_count_;
    }
    int continues() {
        read_events();
        return continue_count_;
    }
    // The program's peak resident memory in kB (0 when not known).
    long peak_memory_kb() const;
    pid_t pid() const { return pid_; }
    // Closes the terminal's side: the program gets SIGHUP.
    void hang_up();

    vt::vterm_view& screen() { return *view_; }
    bool wait_screen(const std::function<bool(const vt::vterm_view&)>& pred, int timeout_ms);
    bool wait_row(int row, const std::string& text, int timeout_ms);
    // Waits for the process to end, reading its output meanwhile.
    bool wait_exit(int timeout_ms);
    bool running();
    int exit_code() const { return exit_code_; }
    int term_signal() const { return term_signal_; }
    std::string error_output() const;
    // Everything the program wrote to its terminal.
    const std::string& output() const { return output_; }
    // The terminal's modes now, and as they were before the program started.
    bool modes_now(termios* t) const;
    const termios& modes_before() const { return before_; }
    const std::string& main_screen_before() const { return before_text_; }

  private:
    void read_events();
    pid_t pid_ = -1, shell_pid_ = -1;
    int master_ = -1, command_fd_ = -1, event_fd_ = -1;
    bool exited_ = false, stopped_ = false;
    int exit_code_ = -1, term_signal_ = 0, stop_signal_ = 0;
    int stop_count_ = 0, continue_count_ = 0;
    bool kitty_ = false, answer_queries_ = true;
    termios before_{};
    std::string before_text_;
    std::string output_, error_path_, dir_;
    std::unique_ptr<vt::vterm_view> view_;
};

// Exit code 0, no signal, nothing on standard error; the terminal as it was
// before: the modes, the main screen with its text, the cursor shown, and
// every kitty keyboard flag push taken back.
::testing::AssertionResult ended_cleanly_in_terminal(terminal_run& t);
// The restoring part alone (for endings with another exit code).
::testing::AssertionResult terminal_restored(terminal_run& t);

// --- endings by signal and by a terminal that takes no output ---------------

// What a signal whose default action ends or stops the process does to the
// program in a terminal.
enum class signal_outcome {
    close,  // the close request: exit code 0
    ends,   // the terminal restored, then ended by the same signal
    faults, // as ends; a sanitizer's own handling may end it instead
    stops,  // the terminal restored, stopped by the signal; taken over on SIGCONT
};

struct signal_case {
    int sig;
    const char* name;
    signal_outcome outcome;
};
void PrintTo(const signal_case& c, std::ostream* os);

// Every signal whose default action ends or stops the process, but SIGKILL
// and SIGSTOP (not to be caught), SIGPIPE (ignored) and SIGFPE (the
// dialogue's own error box).
std::vector<signal_case> terminal_signal_table();

// The signal sent to the program at its first prompt (delay_ms < 0) or
// delay_ms after it was started, the terminal's state read back through the
// pseudo-terminal; "" when all is as it should be, else what was wrong.
std::string signal_ending_problems(const signal_case& c, int delay_ms, bool sanitized);

// The terminal stops reading while the program draws far more than its
// buffers hold, then SIGTERM: the program must end (code 0) within a
// bounded time with the terminal restored. took: from SIGTERM to the end.
std::string blocked_output_ending_problems(int64_t* took);

// The terminal as the shell had it, read back while the program is stopped
// or after it ended: its modes, the main screen, the cursor shown.
::testing::AssertionResult terminal_given_back(terminal_run& t);
// The terminal's modes are raw again (the program took it over).
bool raw_again(terminal_run& t);

} // namespace e2e
