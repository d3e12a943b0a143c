#include "terminal_harness.h"

#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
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

terminal_run::~terminal_run() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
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
    view_ = std::make_unique<vt::vterm_view>(options.rows, options.columns);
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
    pid_ = forkpty(&master_, nullptr, &before_, &size);
    if (pid_ < 0) {
        *error = std::string("forkpty: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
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
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    return true;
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
                // A terminal that speaks the kitty protocol answers its query
                // before the device attributes.
                if (kitty_ && chunk.find("\x1b[?u") != std::string::npos)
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

void terminal_run::signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

void terminal_run::hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool terminal_run::running() {
    if (exited_ || pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    exited_ = true;
    if (r == pid_) {
        if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
    }
    return false;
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

} // namespace e2e
