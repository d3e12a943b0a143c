#include "terminal/terminal_front_end.h"

#include "terminal/terminal_box.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_keys.h"
#include "terminal/terminal_screen.h"

#include "base/statement_frame.h"
#include "frames/frames.h"
#include "input/keyboard.h"
#include "platform/front_end.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#define VORENDIL_SANITIZER_DEATH_CALLBACK 1
#endif

namespace {

constexpr int in_fd = 0, out_fd = 1;

// The kitty keyboard protocol flags asked for: disambiguate (1), report
// event types (2), report all keys as escape codes (8), report the text a
// key types (16).
constexpr const char* kitty_push = "\x1b[>27u";

// --- what the signal handlers and the exit path may touch ------------------
// Plain words and atomics only: a handler may run at any moment on any thread.
termios saved_modes{};
std::atomic<bool> modes_saved{false};
std::atomic<bool> restored{false};
// What the ending has to undo, besides the modes and the alternate screen.
std::atomic<bool> kitty_pushed{false};
std::atomic<bool> shape_set{false};
std::atomic<bool> cursor_hidden_before{false};
// The start-up queries are out and the device attributes' reply, which
// every terminal sends last, has not come yet (loop thread; read by the
// restore, which may run on any thread or in a signal handler).
std::atomic<bool> replies_pending{false};
// Whether the terminal answered anything, and when the queries went out
// (monotonic milliseconds).
std::atomic<bool> any_reply{false};
std::atomic<int64_t> queries_sent_ms{0};
int signal_pipe[2] = {-1, -1};
int wake_pipe[2] = {-1, -1};
// The terminal opened again as a file of this process's own, non-blocking:
// a terminal that does not read must not stop the loop in a write, and the
// flag must not reach the descriptors shared with the shell and standard
// error. out_fd (blocking) when it cannot be opened.
int term_fd = -1;
bool term_fd_nonblocking = false;
// Where the keys and the replies are read: term_fd when standard input is
// the same terminal, else standard input.
int key_fd = in_fd;

// How long the ending waits for a terminal that takes no output before it
// drops what it could not write; how long after the queries a terminal that
// answered nothing is taken for one that never answers.
constexpr int restore_wait_ms = 500;
constexpr int reply_grace_ms = 1000;

int64_t monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes all of text before the deadline (monotonic ms); false when the
// terminal did not take it all by then, or failed. Async-signal-safe.
bool write_until(const char* text, size_t length, int64_t deadline) {
    while (length > 0) {
        ssize_t n = write(term_fd, text, length);
        if (n > 0) {
            text += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0) return false;
            pollfd p{term_fd, POLLOUT, 0};
            (void)poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        } else {
            return false;
        }
    }
    return true;
}

void append_literal(char* buffer, size_t* length, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(buffer + *length, text, n);
    *length += n;
}

// Replies to the start-up queries that arrive after the terminal is back in
// its own modes would be echoed onto the user's screen: wait a little for
// the last one and drop what came. Not when the terminal has answered
// nothing long after the queries: it never answers. Async-signal-safe calls
// only (the crash handler restores too).
void drop_pending_replies(int64_t deadline) {
    if (!replies_pending.load()) return;
    if (!any_reply.load() && monotonic_ms() - queries_sent_ms.load() > reply_grace_ms) return;
    // The loop thread may read the same bytes first: never block on them.
    // Standard input's flags belong to the terminal's open file, which the
    // shell shares, so they go back as they were.
    const int flags = key_fd == in_fd ? fcntl(in_fd, F_GETFL) : -1;
    if (flags != -1) fcntl(in_fd, F_SETFL, flags | O_NONBLOCK);
    for (int quiet = 0; quiet < 20 && monotonic_ms() < deadline;) {
        pollfd p{key_fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            ++quiet;
            continue;
        }
        char buffer[256];
        const ssize_t n = read(key_fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0 && std::memchr(buffer, 'c', static_cast<size_t>(n))) break;
        if (n < 0) ++quiet;
    }
    if (flags != -1) fcntl(in_fd, F_SETFL, flags);
    tcflush(in_fd, TCIFLUSH);
}

// Leaves the terminal's modes as they were: the output not yet written
// first (pending, from the loop only), then the restoring sequence, within
// restore_wait_ms; a terminal that takes nothing for that long has what is
// stuck dropped, so that the restoring sequence reaches it. Async-signal-
// safe. SIGTTOU is held meanwhile: from the background the terminal is
// still restored rather than the ending stopped.
void leave_terminal_modes(const char* pending = nullptr, size_t pending_length = 0) {
    sigset_t hold, before;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &hold, &before);
    const int64_t deadline = monotonic_ms() + restore_wait_ms;
    drop_pending_replies(deadline);
    bool through = pending_length == 0 || write_until(pending, pending_length, deadline);
    char sequence[96];
    size_t length = 0;
    // CAN ends an escape sequence that a write cut short.
    append_literal(sequence, &length, "\x18");
    if (kitty_pushed.load()) append_literal(sequence, &length, "\x1b[<u");
    append_literal(sequence, &length, "\x1b[0m");
    if (shape_set.load()) append_literal(sequence, &length, "\x1b[0 q");
    append_literal(sequence, &length, cursor_hidden_before.load() ? "\x1b[?25l" : "\x1b[?25h");
    append_literal(sequence, &length, "\x1b[?1049l");
    if (!through || !write_until(sequence, length, deadline)) {
        tcflush(term_fd, TCOFLUSH);
        (void)write_until(sequence, length, monotonic_ms() + 100);
    }
    if (modes_saved.load()) tcsetattr(in_fd, TCSANOW, &saved_modes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void wake_loop() {
    if (wake_pipe[1] < 0) return;
    const char one = 1;
    ssize_t ignored = write(wake_pipe[1], &one, 1); // a full pipe is awake already
    (void)ignored;
}

// Signals the loop acts on: the close request, a resize, a stop, a continue.
void on_signal(int sig) {
    const int saved_errno = errno;
    const auto byte = static_cast<char>(sig);
    if (signal_pipe[1] >= 0) {
        ssize_t ignored = write(signal_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

// SIGTTIN and SIGTTOU. Sent by the kernel, they mean that the process used
// the terminal from the background: the terminal is the shell's then, and
// the process stops by the signal's default action as soon as the handler
// returns (the call that caused it runs again once continued; the loop puts
// the handler back on SIGCONT). Sent by someone, they stop it as SIGTSTP
// does, through the loop.
void on_stop_signal(int sig, siginfo_t* info, void*) {
    if (info && info->si_code == SI_KERNEL) {
        const int saved_errno = errno;
        signal(sig, SIG_DFL);
        raise(sig);
        errno = saved_errno;
        return;
    }
    on_signal(sig);
}

// The signals whose default action ends the process, besides the close
// request's SIGHUP, SIGINT and SIGTERM, SIGPIPE (ignored: a write to a
// terminal gone is an error instead) and SIGFPE (the dialogue's own). The
// first three are the faults; the real-time signals are added at start.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS,  SIGILL,    SIGABRT, SIGQUIT,  SIGTRAP,
                                 SIGSYS,  SIGXCPU, SIGXFSZ,   SIGALRM, SIGUSR1,  SIGUSR2,
                                 SIGPROF, SIGPWR,  SIGVTALRM, SIGIO,   SIGSTKFLT};
constexpr int fault_signal_count = 3;
// The handlers found before, per signal number (a sanitizer's, or the
// default), which take over a fault once the terminal is restored.
struct sigaction previous_action[_NSIG];

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    restore_terminal();
    // A fault (SIGSEGV, SIGBUS, SIGILL from the processor: si_code above 0)
    // happens again when the handler returns, now into the handling that was
    // there before (the default, or a sanitizer's report of the fault).
    bool fault = false;
    for (int i = 0; i < fault_signal_count; ++i) fault = fault || fatal_signals[i] == sig;
    if (fault && info && info->si_code > 0) {
        struct sigaction previous = previous_action[sig];
        if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        sigaction(sig, &previous, nullptr);
        return;
    }
    // Anything else, sent or raised, is raised again with its default
    // action: delivered as the handler returns, it ends the process with
    // this signal, and the program never runs on. (A sanitizer's report of
    // a signal sent from outside says nothing, and its handler is not made
    // for a signal at any moment.)
    signal(sig, SIG_DFL);
    raise(sig);
}

#ifdef VORENDIL_SANITIZER_DEATH_CALLBACK
void on_sanitizer_death() {
    restore_terminal();
}
#endif

void restore_at_exit() {
    restore_terminal();
}

// --- the session, used by the main thread ------------------------------------

struct box_request {
    terminal_box box;
    box_answer answer = box_answer::none;
    bool done = false;
};

struct terminal_session {
    // Boxes asked for by any thread, shown one at a time, oldest first.
    std::mutex box_lock;
    std::condition_variable box_answered;
    std::deque<box_request*> boxes;
    // Lock toggles for the platform's lock-key reading (runtime main-loop
    // thread): what the terminal last reported.
    std::atomic<bool> caps_lock{false}, num_lock{false}, scroll_lock{false};
    // Set by an exit from another thread: restore the terminal and park.
    std::atomic<bool> exit_pending{false};
    std::atomic<std::thread::id> loop_thread{};

    // Main thread only, from here on.
    term_key_parser parser;
    term_key_translator translator{keyboard_sink()};
    terminal_renderer renderer{colour_depth::ansi16};
    int columns = screen_columns, rows = screen_rows;
    bool input_open = true, output_open = true;
    bool close_requested = false;
    bool have_frame = false;
    text_frame_cells frame; // a copy of the newest frame's cells
    std::vector<uint16_t> frame_cells;
    bool redraw = true; // the picture must be composed again
    box_request* shown_box = nullptr;
    term_picture picture;
    std::string output;
    // Bytes the terminal has not taken yet: nothing more is drawn until it
    // has (the next drawing then brings it to the newest picture at once).
    std::string pending;
    std::vector<term_event> events;
};

// Never destroyed: a thread may still wait for a box while exit runs.
terminal_session& session() {
    static terminal_session* const s = new terminal_session;
    return *s;
}

bool on_loop_thread() {
    return session().loop_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void read_size() {
    terminal_session& s = session();
    winsize w{};
    if ((ioctl(out_fd, TIOCGWINSZ, &w) == 0 || ioctl(in_fd, TIOCGWINSZ, &w) == 0) && w.ws_col > 0 &&
        w.ws_row > 0) {
        s.columns = w.ws_col;
        s.rows = w.ws_row;
    }
}

termios raw_modes() {
    termios t = saved_modes;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Writes what the terminal takes now of the pending output; never waits
// (a terminal opened without the non-blocking flag blocks here).
void flush_output() {
    terminal_session& s = session();
    size_t done = 0;
    while (done < s.pending.size() && !restored.load()) {
        const ssize_t n = write(term_fd, s.pending.data() + done, s.pending.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            // The terminal is gone: nothing written will reach it.
            s.output_open = false;
            done = s.pending.size();
        }
    }
    s.pending.erase(0, done);
}

void send(const char* text, size_t length) {
    session().pending.append(text, length);
    flush_output();
}

void stop_while_in_background(int sig);

// Raw mode, the alternate screen, the cursor hidden until a frame shows it.
void enter_terminal_modes(bool first) {
    stop_while_in_background(SIGTTOU);
    termios raw = raw_modes();
    tcsetattr(in_fd, TCSANOW, &raw);
    std::string sequence;
    // Asked before it is changed: whether the cursor was shown.
    if (first) sequence += "\x1b[?25$p";
    sequence += "\x1b[?1049h\x1b[?25l";
    if (first) {
        // The kitty protocol's flags (answered only by terminals that speak
        // it), then the device attributes, which every terminal answers:
        // their reply ends the wait for the others.
        sequence += "\x1b[?u\x1b[c";
        queries_sent_ms.store(monotonic_ms());
        replies_pending.store(true);
    } else if (kitty_pushed.load()) {
        sequence += kitty_push;
    }
    send(sequence.data(), sequence.size());
}

void install_signal(int sig, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    sigaction(sig, &a, previous);
}

void install_signal_info(int sig, void (*handler)(int, siginfo_t*, void*),
                         struct sigaction* previous = nullptr) {
    struct sigaction a {};
    a.sa_sigaction = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(sig, &a, previous);
}

void install_stop_handlers() {
    install_signal(SIGTSTP, on_signal);
    install_signal_info(SIGTTIN, on_stop_signal);
    install_signal_info(SIGTTOU, on_stop_signal);
}

// A job in the background leaves the terminal to the shell: before it takes
// the terminal (its modes, a read) it stops as the kernel would stop it for
// that (SIGTTOU, SIGTTIN), until it is continued in the foreground. Checked
// here rather than left to the kernel's signal, whose call would otherwise
// be retried in a loop until the handler got its turn. The count ends a
// loop in a process group whose stops are discarded.
void stop_while_in_background(int sig) {
    for (int stops = 0; stops < 1000; ++stops) {
        const pid_t foreground = tcgetpgrp(in_fd);
        if (foreground <= 0 || foreground == getpgrp()) return;
        signal(sig, SIG_DFL);
        raise(sig);
        install_stop_handlers();
    }
}

// Leaves the terminal as it was, from the loop: what it still had to write
// goes first (within the ending's wait).
void restore_from_loop() {
    terminal_session& s = session();
    if (restored.exchange(true)) return;
    leave_terminal_modes(s.pending.data(), s.pending.size());
    s.pending.clear();
}

void make_pipe(int fds[2]) {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
}

// --- boxes ---------------------------------------------------------------------

void pump(int timeout_ms);

box_answer ask_box(const char* title, const char* text, box_buttons buttons) {
    terminal_session& s = session();
    box_request request;
    request.box.title = title ? title : "";
    request.box.text = text ? text : "";
    request.box.buttons = buttons;
    {
        std::lock_guard<std::mutex> g(s.box_lock);
        s.boxes.push_back(&request);
    }
    if (on_loop_thread()) {
        // Shown by the loop itself; it runs here until the answer.
        for (;;) {
            {
                std::lock_guard<std::mutex> g(s.box_lock);
                if (request.done) break;
            }
            pump(-1);
        }
        return request.answer;
    }
    wake_loop();
    // The box-wait hook gets its chance every 10 ms, without the lock (it
    // may not return: the process ends with the box up).
    std::unique_lock<std::mutex> g(s.box_lock);
    while (
        !s.box_answered.wait_for(g, std::chrono::milliseconds(10), [&] { return request.done; })) {
        g.unlock();
        platform_box_waiting();
        g.lock();
    }
    return request.answer;
}

// The box to show now (null: none); marks the picture for redrawing when
// it changed.
void look_at_boxes() {
    terminal_session& s = session();
    box_request* front = nullptr;
    {
        std::lock_guard<std::mutex> g(s.box_lock);
        if (!s.boxes.empty()) front = s.boxes.front();
    }
    if (front != s.shown_box) {
        s.shown_box = front;
        s.redraw = true;
    }
}

void answer_box(box_answer answer) {
    terminal_session& s = session();
    {
        std::lock_guard<std::mutex> g(s.box_lock);
        box_request* r = s.boxes.front();
        s.boxes.pop_front();
        r->answer = answer;
        r->done = true;
    }
    s.box_answered.notify_all();
    s.shown_box = nullptr;
    s.redraw = true;
    look_at_boxes();
}

// --- this front end's side of the front-end interface -------------------------

class terminal_front_end final : public front_end {
  public:
    // The loop waiting on the terminal is this front end's loop.
    void wake() override { wake_loop(); }
    // The terminal holds the keyboard: only the lock toggles it reported,
    // and no modifier reads as held until the terminal says it is.
    key_state_reading read_key_state() override { return read_lock_toggles(); }
    key_state_reading read_lock_toggles() override {
        terminal_session& s = session();
        key_state_reading k;
        k.caps_lock = s.caps_lock.load(std::memory_order_relaxed);
        k.num_lock = s.num_lock.load(std::memory_order_relaxed);
        k.scroll_lock = s.scroll_lock.load(std::memory_order_relaxed);
        return k;
    }
    box_answer message_box(const char* title, const char* text, box_buttons buttons) override {
        return ask_box(title, text, buttons);
    }
    void before_exit(int) override {
        if (on_loop_thread()) {
            restore_from_loop();
        } else {
            // The loop restores the terminal before it parks, so nothing is
            // written to the terminal after the restoring sequence.
            session().exit_pending.store(true, std::memory_order_release);
            wake_loop();
        }
    }
};

[[noreturn]] void restore_and_park() {
    restore_from_loop();
    for (;;) {
        platform_main_thread_safe_point();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- the loop --------------------------------------------------------------------

void request_close() {
    terminal_session& s = session();
    if (s.close_requested) return;
    s.close_requested = true;
    window_event_hook(window_event::close_request, 0, 0);
}

// SIGTSTP, and SIGTTIN and SIGTTOU sent by someone: stopped by that signal,
// with the terminal as the shell expects it, and taken over again when
// continued.
void suspend(int sig) {
    terminal_session& s = session();
    leave_terminal_modes(s.pending.data(), s.pending.size());
    s.pending.clear();
    install_signal(sig, SIG_DFL);
    raise(sig);
    install_stop_handlers();
    enter_terminal_modes(false);
    s.renderer.invalidate();
    s.redraw = true;
}

void handle_signals() {
    terminal_session& s = session();
    char bytes[64];
    ssize_t n;
    while ((n = read(signal_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            switch (bytes[i]) {
            case SIGHUP:
                // The terminal is gone: nothing more to read or draw.
                s.input_open = false;
                s.output_open = false;
                request_close();
                break;
            case SIGINT:
            case SIGTERM: request_close(); break;
            case SIGWINCH:
                read_size();
                s.renderer.invalidate();
                s.redraw = true;
                break;
            case SIGTSTP:
            case SIGTTIN:
            case SIGTTOU: suspend(bytes[i]); break;
            case SIGCONT: {
                // Stopped by someone else (or for using the terminal from the
                // background): the shell may have set its modes.
                install_stop_handlers();
                stop_while_in_background(SIGTTOU);
                termios raw = raw_modes();
                tcsetattr(in_fd, TCSANOW, &raw);
                read_size();
                s.renderer.invalidate();
                s.redraw = true;
                break;
            }
            default: break;
            }
        }
    }
}

void handle_event(const term_event& e) {
    terminal_session& s = session();
    switch (e.kind) {
    case term_event::type::kitty_flags_reply:
        any_reply.store(true);
        if (!kitty_pushed.load()) {
            send(kitty_push, std::strlen(kitty_push));
            kitty_pushed.store(true);
            s.translator.set_kitty_active(true);
        }
        return;
    case term_event::type::mode_reply:
        any_reply.store(true);
        if (e.value == 25) cursor_hidden_before.store(e.value2 == 2);
        return;
    case term_event::type::attributes_reply:
        any_reply.store(true);
        replies_pending.store(false);
        return;
    case term_event::type::key: break;
    }
    const bool modifier_key = e.key >= term_keys::left_shift && e.key <= term_keys::left_shift + 13;
    if (s.shown_box && !modifier_key && e.action != term_action::release) {
        const int before = s.shown_box->box.selected;
        box_answer a = terminal_box_key(s.shown_box->box, e);
        if (a != box_answer::none)
            answer_box(a);
        else if (s.shown_box->box.selected != before)
            s.redraw = true;
        return;
    }
    s.translator.translate(e);
    s.caps_lock.store(s.translator.caps_lock(), std::memory_order_relaxed);
    s.num_lock.store(s.translator.num_lock(), std::memory_order_relaxed);
    s.scroll_lock.store(s.translator.scroll_lock(), std::memory_order_relaxed);
}

void read_input() {
    terminal_session& s = session();
    stop_while_in_background(SIGTTIN);
    char bytes[4096];
    ssize_t n = read(key_fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // End of input (or the terminal hung up): the same as closing.
        s.input_open = false;
        s.translator.release_all();
        request_close();
        return;
    }
    s.events.clear();
    s.parser.feed(bytes, static_cast<size_t>(n), clock_ms(), s.events);
    for (const term_event& e : s.events) handle_event(e);
}

void take_frame() {
    terminal_session& s = session();
    bool is_new = false;
    int index = take_frame_for_presentation(&is_new);
    if (index < 0 || !is_new) return;
    const text_frame_cells& t = frame_production.frame_pool[index].text;
    if (!t.valid) return; // a graphics page: the terminal keeps its last text
    s.frame = t;
    s.frame_cells.assign(t.cells, t.cells + static_cast<size_t>(t.columns * t.rows));
    s.frame.cells = s.frame_cells.data();
    s.have_frame = true;
    s.redraw = true;
}

void draw() {
    terminal_session& s = session();
    if (!s.redraw || !s.output_open || !s.pending.empty()) return;
    s.redraw = false;
    if (s.have_frame)
        picture_of_frame(s.frame, s.columns, s.rows, &s.picture);
    else if (!terminal_size_usable(s.columns, s.rows))
        picture_wrong_size(s.columns, s.rows, &s.picture);
    else if (!s.shown_box)
        return; // nothing to show yet
    else
        s.picture.resize(screen_columns, screen_rows, s.columns, s.rows);
    if (s.shown_box) draw_terminal_box(s.shown_box->box, &s.picture);
    s.output.clear();
    s.renderer.render(s.picture, s.output);
    if (s.renderer.cursor_shape_set()) shape_set.store(true);
    if (!s.output.empty()) send(s.output.data(), s.output.size());
}

void pump(int timeout_ms) {
    terminal_session& s = session();
    if (s.exit_pending.load(std::memory_order_acquire)) restore_and_park();
    pollfd fds[4];
    int count = 0;
    fds[count++] = {wake_pipe[0], POLLIN, 0};
    fds[count++] = {signal_pipe[0], POLLIN, 0};
    const int key_index = s.input_open ? count : -1;
    if (s.input_open) fds[count++] = {key_fd, POLLIN, 0};
    const int out_index = !s.pending.empty() && s.output_open ? count : -1;
    if (out_index >= 0) fds[count++] = {term_fd, POLLOUT, 0};
    int64_t deadline = s.parser.deadline();
    if (deadline >= 0) {
        int64_t left = deadline - clock_ms();
        int wait = static_cast<int>(left < 0 ? 0 : left + 1);
        if (timeout_ms < 0 || wait < timeout_ms) timeout_ms = wait;
    }
    int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        char drain[256];
        while (read(wake_pipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (s.exit_pending.load(std::memory_order_acquire)) restore_and_park();
    if (ready > 0 && (fds[1].revents & POLLIN)) handle_signals();
    if (ready > 0 && key_index >= 0 && s.input_open &&
        (fds[key_index].revents & (POLLIN | POLLHUP | POLLERR)))
        read_input();
    if (out_index >= 0 && s.pending.size() > 0) flush_output();
    s.events.clear();
    s.parser.expire(clock_ms(), s.events);
    for (const term_event& e : s.events) handle_event(e);
    look_at_boxes();
    take_frame();
    draw();
}

} // namespace

void restore_terminal() {
    if (restored.exchange(true)) return;
    leave_terminal_modes();
}

bool terminal_wanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--terminal") == 0) return true;
    auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        return !v || !*v;
    };
    return unset("DISPLAY") && unset("WAYLAND_DISPLAY") && isatty(in_fd) && isatty(out_fd);
}

namespace {

// The terminal once more, as a file of this process's own: the same
// terminal (its device checked), non-blocking.
void open_terminal_again() {
    term_fd = out_fd;
    struct stat out {};
    if (fstat(out_fd, &out) != 0) return;
    char name[256];
    const std::string by_fd = "/proc/self/fd/" + std::to_string(out_fd);
    const char* paths[] = {ttyname_r(out_fd, name, sizeof name) == 0 ? name : nullptr,
                           by_fd.c_str()};
    for (const char* path : paths) {
        if (!path) continue;
        const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat again {};
        if (fstat(fd, &again) == 0 && S_ISCHR(again.st_mode) && again.st_rdev == out.st_rdev) {
            term_fd = fd;
            term_fd_nonblocking = true;
            break;
        }
        close(fd);
    }
    struct stat in {};
    if (term_fd_nonblocking && fstat(in_fd, &in) == 0 && in.st_rdev == out.st_rdev)
        key_fd = term_fd;
}

void install_fatal_handler(int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    // A signal ignored by whoever started the program stays ignored.
    if (now.sa_handler == SIG_IGN && (now.sa_flags & SA_SIGINFO) == 0) return;
    install_signal_info(sig, on_fatal_signal, &previous_action[sig]);
}

} // namespace

void terminal_prepare() {
    if (!isatty(in_fd) || !isatty(out_fd)) {
        std::fputs("vorendil: the terminal front end needs a terminal on standard input and "
                   "standard output\n",
                   stderr);
        std::exit(1);
    }
    const terminal_capabilities caps = read_terminal_capabilities(out_fd);
    const char* term = std::getenv("TERM");
    if ((term && std::strcmp(term, "dumb") == 0) || !caps.cursor_addressing) {
        std::fprintf(stderr,
                     "vorendil: the terminal front end needs a terminal that can move its "
                     "cursor, and TERM=%s cannot\n",
                     term ? term : "");
        std::exit(1);
    }
    terminal_session& s = session();
    terminal_means means;
    means.background_erase = caps.background_erase;
    means.erase_characters = caps.erase_characters;
    means.scroll_region = caps.scroll_region;
    s.renderer = terminal_renderer(
        choose_colour_depth(std::getenv("COLORTERM"), caps.colours, caps.direct), means);
    open_terminal_again();
    make_pipe(signal_pipe);
    make_pipe(wake_pipe);
    read_size();

    if (tcgetattr(in_fd, &saved_modes) == 0) modes_saved.store(true);
    for (int sig : fatal_signals) install_fatal_handler(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_fatal_handler(sig);
#ifdef VORENDIL_SANITIZER_DEATH_CALLBACK
    // Each sanitizer runtime keeps its own death callback (UBSan's report
    // ends the process through its own copy), so every loaded one gets it.
    __sanitizer_set_death_callback(on_sanitizer_death);
    for (const char* runtime : {"libubsan.so.1", "libasan.so.8", "libtsan.so.2"}) {
        void* library = dlopen(runtime, RTLD_NOW | RTLD_NOLOAD);
        if (!library) continue;
        using setter = void (*)(void (*)());
        if (auto set = reinterpret_cast<setter>(dlsym(library, "__sanitizer_set_death_callback")))
            set(on_sanitizer_death);
    }
#endif
    std::atexit(restore_at_exit);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGWINCH, SIGCONT}) install_signal(sig, on_signal);
    install_stop_handlers();
    // A terminal that hangs up turns writes into errors, not a signal's end.
    signal(SIGPIPE, SIG_IGN);

    // Never destroyed: the service threads still call in during exit processing.
    static terminal_front_end* const front = new terminal_front_end;
    install_front_end(front);
    // The terminal draws cells: frames need not carry the pixels of the page.
    set_frame_pixels_wanted(false);
    enter_terminal_modes(true);
}

void run_terminal() {
    terminal_session& s = session();
    s.loop_thread.store(std::this_thread::get_id(), std::memory_order_release);
    platform_set_main_thread();
    // The loop has a safe point: an exit from another thread parks it there.
    platform_set_window_open(true);
    s.redraw = true;
    for (;;) pump(-1);
}
