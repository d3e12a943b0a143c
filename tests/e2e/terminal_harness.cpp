#include "terminal_harness.h"

#include "harness.h"
#include "program_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

// What the shell tells the test: the program's pid, then each change of its
// state as waitpid reports it.
struct shell_event {
    int32_t kind; // 0: the program's pid, 1: a wait status
    int32_t value;
};

namespace {

// The shell, in the terminal's session (its controlling process): the
// program in a process group of its own in the foreground, then its state
// changes reported and the test's commands ('b': the shell takes the
// terminal, 'f': the program gets it back) carried out, until the program
// ends. System calls only after the fork.
[[noreturn]] void run_shell(pid_t program, int commands, int events) {
    shell_event e{0, program};
    ssize_t ignored = write(events, &e, sizeof e);
    for (;;) {
        pollfd p{commands, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char c = 0;
            if (read(commands, &c, 1) == 1) {
                if (c == 'b') tcsetpgrp(0, getpgrp());
                if (c == 'f') tcsetpgrp(0, program);
            }
        }
        int status = 0;
        pid_t r;
        while ((r = waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED)) == program) {
            e = {1, status};
            ignored = write(events, &e, sizeof e);
            if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
        }
        if (r < 0 && errno != EINTR) _exit(0);
    }
    (void)ignored;
}

} // namespace

terminal_run::~terminal_run() {
    if (pid_ > 0 && !exited_) kill(pid_, SIGKILL);
    if (shell_pid_ > 0) {
        // The shell ends once it has seen the program end.
        for (int i = 0; i < 500 && waitpid(shell_pid_, nullptr, WNOHANG) == 0; ++i) sleep_ms(10);
        kill(shell_pid_, SIGKILL);
        waitpid(shell_pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (command_fd_ >= 0) close(command_fd_);
    if (event_fd_ >= 0) close(event_fd_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool terminal_run::start(const std::string& program, const std::vector<std::string>& args,
                         const terminal_options& options, std::string* error) {
    char pattern[] = "/tmp/vorendil-term.XXXXXX";
    if (!mkdtemp(pattern)) {
        *error = "no temporary folder";
        return false;
    }
    dir_ = pattern;
    error_path_ = dir_ + "/stderr";
    kitty_ = options.kitty;
    answer_queries_ = options.answer_queries;
    view_ = std::make_unique<vt::vterm_view>(options.view_rows ? options.view_rows : options.rows,
                                             options.view_columns ? options.view_columns
                                                                  : options.columns);
    view_->feed(options.before);
    before_text_ = view_->row_trimmed(1);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = {{"TERM", "xterm-256color"}};
    for (const auto& [k, v] : options.environment) env[k] = v;
    const std::string error_path = error_path_;

    // The modes a fresh terminal has, given to this one as it is made, so
    // that what the program must restore is known before it starts.
    int probe_master = -1, probe_slave = -1;
    if (openpty(&probe_master, &probe_slave, nullptr, nullptr, &size) == 0) {
        tcgetattr(probe_slave, &before_);
        close(probe_master);
        close(probe_slave);
    }
    int commands[2], events[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    shell_pid_ = forkpty(&master_, nullptr, &before_, &size);
    if (shell_pid_ < 0) {
        *error = std::string("forkpty: ") + std::strerror(errno);
        return false;
    }
    if (shell_pid_ == 0) {
        close(commands[1]);
        close(events[0]);
        // A shell: job control on its own terminal, and no end when the
        // terminal hangs up before the program has been seen to end.
        ::signal(SIGTTOU, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        const pid_t child = fork();
        if (child > 0) {
            setpgid(child, child);
            run_shell(child, commands[0], events[1]);
        }
        if (child < 0) _exit(127);
        setpgid(0, 0);
        tcsetpgrp(0, getpgrp());
        ::signal(SIGTTOU, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        // The signals that dump a core end the program without one.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        int fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("COLORTERM");
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(commands[0]);
    close(events[1]);
    command_fd_ = commands[1];
    event_fd_ = events[0];
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    // The program's pid, which the shell sends first.
    pollfd p{event_fd_, POLLIN, 0};
    shell_event e{};
    if (poll(&p, 1, 10000) <= 0 || read(event_fd_, &e, sizeof e) != sizeof e || e.kind != 0) {
        *error = "the shell did not start the program";
        return false;
    }
    pid_ = e.value;
    fcntl(event_fd_, F_SETFL, O_NONBLOCK);
    return true;
}

void terminal_run::read_events() {
    shell_event e{};
    while (event_fd_ >= 0 && read(event_fd_, &e, sizeof e) == sizeof e) {
        if (e.kind != 1) continue;
        const int status = e.value;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            exited_ = true;
            stopped_ = false;
            if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
        } else if (WIFSTOPPED(status)) {
            stopped_ = true;
            stop_signal_ = WSTOPSIG(status);
            ++stop_count_;
        } else if (WIFCONTINUED(status)) {
            stopped_ = false;
            ++continue_count_;
        }
    }
}

bool terminal_run::wait_stopped(int stops, int timeout_ms, int* stop_signal) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        read_events();
        if (stop_count_ > stops) {
            if (stop_signal) *stop_signal = stop_signal_;
            return true;
        }
        if (exited_ || now_ms() >= deadline) return false;
        pump(10);
    }
}

bool terminal_run::wait_continued(int continues, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        read_events();
        if (continue_count_ > continues) return true;
        if (exited_ || now_ms() >= deadline) return false;
        pump(10);
    }
}

void terminal_run::shell_takes_terminal() {
    const char c = 'b';
    ssize_t ignored = write(command_fd_, &c, 1);
    (void)ignored;
}

void terminal_run::shell_gives_terminal() {
    const char c = 'f';
    ssize_t ignored = write(command_fd_, &c, 1);
    (void)ignored;
}

long terminal_run::peak_memory_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void terminal_run::pump(int ms) {
    const int64_t deadline = now_ms() + ms;
    char bytes[65536];
    for (;;) {
        int left = static_cast<int>(deadline - now_ms());
        if (master_ < 0) {
            if (left > 0) sleep_ms(std::min(left, 5));
            return;
        }
        pollfd p{master_, POLLIN, 0};
        int ready = poll(&p, 1, left > 0 ? std::min(left, 20) : 0);
        if (ready > 0) {
            ssize_t n = read(master_, bytes, sizeof bytes);
            if (n > 0) {
                std::string chunk(bytes, static_cast<size_t>(n));
                output_ += chunk;
                view_->feed(chunk);
                std::string replies = view_->take_replies();
                if (!answer_queries_) replies.clear();
                // A terminal that speaks the kitty protocol answers its query
                // before the device attributes.
                if (kitty_ && answer_queries_ && chunk.find("\x1b[?u") != std::string::npos)
                    replies = "\x1b[?0u" + replies;
                if (!replies.empty()) {
                    ssize_t ignored = write(master_, replies.data(), replies.size());
                    (void)ignored;
                }
                continue;
            }
            if (n < 0 && errno == EAGAIN) continue;
            // EIO: every holder of the terminal's other side has gone.
            return;
        }
        if (left <= 0) return;
        if (!running()) return;
    }
}

void terminal_run::type(const std::string& bytes, int gap_ms) {
    if (gap_ms <= 0) {
        ssize_t ignored = write(master_, bytes.data(), bytes.size());
        (void)ignored;
        pump(1);
        return;
    }
    // Key by key; an escape sequence travels whole, as a terminal sends it.
    size_t at = 0;
    while (at < bytes.size()) {
        size_t n = 1;
        if (bytes[at] == '\x1b' && at + 1 < bytes.size() &&
            (bytes[at + 1] == '[' || bytes[at + 1] == 'O')) {
            n = 2;
            while (at + n < bytes.size() && !(bytes[at + n] >= 0x40 && bytes[at + n] <= 0x7E)) ++n;
            ++n;
            if (bytes[at + 1] == 'O') n = 3;
        }
        ssize_t ignored = write(master_, bytes.data() + at, std::min(n, bytes.size() - at));
        (void)ignored;
        at += n;
        pump(gap_ms);
    }
}

void terminal_run::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    view_->resize(rows, columns);
    ioctl(master_, TIOCSWINSZ, &size); // the kernel sends SIGWINCH
}

void terminal_run::resize_reported(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

void terminal_run::signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

void terminal_run::hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool terminal_run::running() {
    if (exited_ || pid_ <= 0) return false;
    read_events();
    return !exited_;
}

bool terminal_run::wait_screen(const std::function<bool(const vt::vterm_view&)>& pred,
                               int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (pred(*view_)) return true;
        if (now_ms() >= deadline) return false;
        pump(10);
    }
}

bool terminal_run::wait_row(int row, const std::string& text, int timeout_ms) {
    return wait_screen([&](const vt::vterm_view& v) { return v.row_trimmed(row) == text; },
                       timeout_ms);
}

bool terminal_run::wait_exit(int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    while (running()) {
        if (now_ms() >= deadline) return false;
        pump(10);
    }
    pump(0);
    return true;
}

std::string terminal_run::error_output() const {
    std::ifstream in(error_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool terminal_run::modes_now(termios* t) const {
    return master_ >= 0 && tcgetattr(master_, t) == 0;
}

::testing::AssertionResult ended_cleanly_in_terminal(terminal_run& t) {
    if (t.running()) return ::testing::AssertionFailure() << "still running";
    if (t.term_signal() != 0)
        return ::testing::AssertionFailure()
               << "ended by signal " << t.term_signal() << "; stderr:\n"
               << t.error_output();
    if (t.exit_code() != 0)
        return ::testing::AssertionFailure() << "exit code " << t.exit_code() << "; stderr:\n"
                                             << t.error_output();
    std::string err = t.error_output();
    if (!err.empty()) return ::testing::AssertionFailure() << "error output:\n" << err;
    return terminal_restored(t);
}

::testing::AssertionResult terminal_restored(terminal_run& t) {
    termios now{};
    if (t.modes_now(&now)) {
        const termios& b = t.modes_before();
        if (now.c_iflag != b.c_iflag || now.c_oflag != b.c_oflag || now.c_lflag != b.c_lflag ||
            now.c_cflag != b.c_cflag || std::memcmp(now.c_cc, b.c_cc, sizeof now.c_cc) != 0)
            return ::testing::AssertionFailure() << "the terminal's modes were not restored";
    }
    vt::vterm_view& v = t.screen();
    if (v.alternate_screen())
        return ::testing::AssertionFailure() << "still on the alternate screen:\n" << v.dump();
    if (v.row_trimmed(1) != t.main_screen_before())
        return ::testing::AssertionFailure() << "the main screen changed:\n" << v.dump();
    if (!v.cursor_visible()) return ::testing::AssertionFailure() << "the cursor stays hidden";
    const std::string& out = t.output();
    if (count_of(out, "\x1b[>") != count_of(out, "\x1b[<u"))
        return ::testing::AssertionFailure() << "kitty keyboard flags pushed and not popped";
    if (out.find("\x1b[?1049l") == std::string::npos)
        return ::testing::AssertionFailure() << "the alternate screen was never left";
    return ::testing::AssertionSuccess();
}

std::vector<signal_case> terminal_signal_table() {
    std::vector<signal_case> t = {
        {SIGHUP, "HUP", signal_outcome::close},      {SIGINT, "INT", signal_outcome::close},
        {SIGTERM, "TERM", signal_outcome::close},    {SIGQUIT, "QUIT", signal_outcome::ends},
        {SIGTRAP, "TRAP", signal_outcome::ends},     {SIGSYS, "SYS", signal_outcome::ends},
        {SIGXCPU, "XCPU", signal_outcome::ends},     {SIGXFSZ, "XFSZ", signal_outcome::ends},
        {SIGALRM, "ALRM", signal_outcome::ends},     {SIGUSR1, "USR1", signal_outcome::ends},
        {SIGUSR2, "USR2", signal_outcome::ends},     {SIGPROF, "PROF", signal_outcome::ends},
        {SIGVTALRM, "VTALRM", signal_outcome::ends}, {SIGPWR, "PWR", signal_outcome::ends},
        {SIGSTKFLT, "STKFLT", signal_outcome::ends}, {SIGIO, "IO", signal_outcome::ends},
        {SIGSEGV, "SEGV", signal_outcome::faults},   {SIGBUS, "BUS", signal_outcome::faults},
        {SIGILL, "ILL", signal_outcome::faults},     {SIGABRT, "ABRT", signal_outcome::faults},
        {SIGTSTP, "TSTP", signal_outcome::stops},    {SIGTTIN, "TTIN", signal_outcome::stops},
        {SIGTTOU, "TTOU", signal_outcome::stops},
    };
    t.push_back({SIGRTMIN, "RTMIN", signal_outcome::ends});
    t.push_back({SIGRTMAX, "RTMAX", signal_outcome::ends});
    return t;
}

// The terminal as the shell had it, read back while the program is stopped
// or after it ended: its modes, the main screen, the cursor shown.
::testing::AssertionResult terminal_given_back(terminal_run& t) {
    t.pump(50);
    termios now{};
    if (!t.modes_now(&now)) return ::testing::AssertionFailure() << "no terminal";
    const termios& b = t.modes_before();
    if (now.c_lflag != b.c_lflag || now.c_iflag != b.c_iflag || now.c_oflag != b.c_oflag)
        return ::testing::AssertionFailure() << "the terminal's modes are not the shell's";
    if (t.screen().alternate_screen())
        return ::testing::AssertionFailure() << "still on the alternate screen";
    if (t.screen().row_trimmed(1) != t.main_screen_before())
        return ::testing::AssertionFailure() << "the main screen changed:\n" << t.screen().dump();
    if (!t.screen().cursor_visible()) return ::testing::AssertionFailure() << "cursor hidden";
    return ::testing::AssertionSuccess();
}

bool raw_again(terminal_run& t) {
    termios now{};
    return t.modes_now(&now) && (now.c_lflag & ICANON) == 0 && (now.c_lflag & ECHO) == 0;
}

// Restored when the program had taken the terminal; else as it was.
::testing::AssertionResult restored_or_untouched(terminal_run& t) {
    if (t.output().find("\x1b[?1049h") != std::string::npos) return terminal_restored(t);
    termios now{};
    if (t.modes_now(&now) && now.c_lflag != t.modes_before().c_lflag)
        return ::testing::AssertionFailure() << "the terminal's modes were changed";
    return ::testing::AssertionSuccess();
}

void PrintTo(const signal_case& c, std::ostream* os) {
    *os << "SIG" << c.name;
}

std::string signal_ending_problems(const signal_case& c, int delay_ms, bool sanitized) {
    terminal_run t;
    std::string error;
    terminal_options options;
    options.environment["COLORTERM"] = "truecolor";
    if (!t.start(program_path(), {"--terminal"}, options, &error)) return error;
    // The signals a sanitizer takes for faults (ThreadSanitizer also takes
    // SIGTRAP and SIGSYS so) reach its own handling, which is not
    // made for a signal at any moment: before the program has its handlers,
    // and, under ThreadSanitizer, which hands them on at once even when sent
    // from outside, while the program's threads are being started (the
    // process then ends by SIGSEGV before the program's handler runs). In
    // those builds they are sent at a random moment after the first prompt;
    // the other builds send them at any moment of the start.
    const bool sanitizer_fault =
        sanitized && (c.outcome == signal_outcome::faults || c.sig == SIGTRAP || c.sig == SIGSYS);
    if (delay_ms < 0 || sanitizer_fault) {
        if (!t.wait_row(3, "?", scaled(10000))) return "no prompt:\n" + t.screen().dump();
    }
    if (delay_ms >= 0) t.pump(delay_ms);
    t.signal(c.sig);
    // Sent before the program took the terminal: ended by the signal with
    // the terminal untouched, or stopped before it took it.
    const bool early = delay_ms >= 0;
    std::ostringstream problems;
    switch (c.outcome) {
    case signal_outcome::close:
        if (!t.wait_exit(scaled(10000))) return "still running";
        if (early && t.term_signal() == c.sig) {
            // Ended by the default action, before the handlers were in place.
            if (auto r = restored_or_untouched(t); !r) problems << r.message();
        } else if (auto r = ended_cleanly_in_terminal(t); !r) {
            problems << r.message();
        }
        break;
    case signal_outcome::ends:
    case signal_outcome::faults: {
        if (!t.wait_exit(scaled(10000))) return "still running: it returned into the program";
        const bool sanitizer_ending = sanitized && c.outcome == signal_outcome::faults &&
                                      t.term_signal() == 0 && t.exit_code() != 0;
        if (t.term_signal() != c.sig && !sanitizer_ending)
            problems << "ended by signal " << t.term_signal() << ", exit code " << t.exit_code()
                     << "; stderr:\n"
                     << t.error_output();
        if (!sanitizer_ending && c.outcome == signal_outcome::ends && !t.error_output().empty())
            problems << "stderr:\n" << t.error_output();
        if (auto r = restored_or_untouched(t); !r) problems << r.message();
        // Nothing drawn after the restoring sequence.
        const std::string& out = t.output();
        const size_t left = out.rfind("\x1b[?1049l");
        if (left != std::string::npos && out.find("\x1b[", left + 8) != std::string::npos)
            problems << "wrote after leaving the alternate screen: "
                     << ::testing::PrintToString(out.substr(left));
        break;
    }
    case signal_outcome::stops: {
        int stop_signal = 0;
        if (!t.wait_stopped(0, scaled(10000), &stop_signal)) return "never stopped";
        if (stop_signal != c.sig) problems << "stopped by " << stop_signal << "; ";
        if (auto r = terminal_given_back(t); !r) problems << "while stopped: " << r.message();
        const int continues = t.continues();
        t.signal(SIGCONT);
        if (!t.wait_continued(continues, scaled(10000))) return "not continued";
        if (!t.wait_screen(
                [](const vt::vterm_view& v) {
                    return v.alternate_screen() && v.row_trimmed(1) == title_text;
                },
                scaled(10000)))
            problems << "not drawn again:\n" << t.screen().dump();
        if (!raw_again(t)) problems << "the terminal's modes not taken over again; ";
        t.type("3\r");
        if (!t.wait_row(4, second_question, scaled(10000)))
            problems << "keys not read after continuing:\n" << t.screen().dump();
        t.type("\x03");
        if (!t.wait_exit(scaled(10000))) return "still running after Ctrl+C";
        if (auto r = ended_cleanly_in_terminal(t); !r) problems << r.message();
        break;
    }
    }
    return problems.str();
}

std::string blocked_output_ending_problems(int64_t* took) {
    terminal_run t;
    terminal_options options;
    // No background-colour erase: every redraw writes the whole screen.
    options.environment["TERM"] = "screen-256color";
    std::string error;
    if (!t.start(program_path(), {"--terminal"}, options, &error)) return error;
    if (!t.wait_row(3, "?", scaled(10000))) return "no prompt:\n" + t.screen().dump();
    // The terminal stops reading; each resize draws the screen again, far
    // more than the terminal's buffers hold.
    for (int i = 0; i < 100; ++i) {
        t.resize_reported(25, i % 2 ? 80 : 81);
        sleep_ms(15);
    }
    t.resize_reported(25, 80);
    sleep_ms(100);
    if (!t.running()) return "ended by itself";
    const int64_t sent = now_ms();
    t.signal(SIGTERM);
    while (t.running() && now_ms() - sent < scaled(10000)) sleep_ms(5);
    *took = now_ms() - sent;
    if (t.running()) return "SIGTERM not acted on while the output was blocked";
    std::ostringstream problems;
    t.pump(200);
    if (t.exit_code() != 0) problems << "exit code " << t.exit_code() << "; ";
    if (!t.error_output().empty()) problems << "stderr: " << t.error_output();
    if (auto r = terminal_restored(t); !r) problems << r.message();
    // The ending's wait for the terminal is half a second.
    if (*took > scaled(5000)) problems << "took " << *took << " ms; ";
    return problems.str();
}

} // namespace e2e
