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
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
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
int signal_pipe[2] = {-1, -1};
int wake_pipe[2] = {-1, -1};

// Writes all of text, giving up on errors other than interruptions.
void write_fully(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n > 0) {
            text += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            (void)poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

void append_literal(char* buffer, size_t* length, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(buffer + *length, text, n);
    *length += n;
}

// Leaves the terminal's modes as they were: async-signal-safe.
// Replies to the start-up queries that arrive after the terminal is back in
// its own modes would be echoed onto the user's screen: wait a little for
// the last one and drop what came. Async-signal-safe calls only (the crash
// handler restores too).
void drop_pending_replies() {
    if (!replies_pending.load()) return;
    // The loop thread may read the same bytes first: never block on them.
    // The flags belong to the terminal's open file, which the shell shares,
    // so they go back as they were.
    const int flags = fcntl(in_fd, F_GETFL);
    if (flags != -1) fcntl(in_fd, F_SETFL, flags | O_NONBLOCK);
    for (int quiet = 0; quiet < 20;) {
        pollfd p{in_fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            ++quiet;
            continue;
        }
        char buffer[256];
        const ssize_t n = read(in_fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0 && std::memchr(buffer, 'c', static_cast<size_t>(n))) break;
        if (n < 0) ++quiet;
    }
    if (flags != -1) fcntl(in_fd, F_SETFL, flags);
    tcflush(in_fd, TCIFLUSH);
}

void leave_terminal_modes() {
    drop_pending_replies();
    char sequence[96];
    size_t length = 0;
    if (kitty_pushed.load()) append_literal(sequence, &length, "\x1b[<u");
    append_literal(sequence, &length, "\x1b[0m");
    if (shape_set.load()) append_literal(sequence, &length, "\x1b[0 q");
    append_literal(sequence, &length, cursor_hidden_before.load() ? "\x1b[?25l" : "\x1b[?25h");
    append_literal(sequence, &length, "\x1b[?1049l");
    write_fully(out_fd, sequence, length);
    if (modes_saved.load()) tcsetattr(in_fd, TCSANOW, &saved_modes);
}

void wake_loop() {
    if (wake_pipe[1] < 0) return;
    const char one = 1;
    ssize_t ignored = write(wake_pipe[1], &one, 1); // a full pipe is awake already
    (void)ignored;
}

void on_signal(int sig) {
    const int saved_errno = errno;
    const auto byte = static_cast<char>(sig);
    if (signal_pipe[1] >= 0) {
        ssize_t ignored = write(signal_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGABRT};
struct sigaction crash_previous[sizeof crash_signals / sizeof crash_signals[0]];

void on_crash(int sig) {
    restore_terminal();
    // The previous handler (the default, or a sanitizer's report) takes over:
    // a fault happens again on return, an abort raises again.
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i) {
        if (crash_signals[i] != sig) continue;
        struct sigaction previous = crash_previous[i];
        if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        sigaction(sig, &previous, nullptr);
    }
    if (sig == SIGABRT) raise(sig);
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

// Raw mode, the alternate screen, the cursor hidden until a frame shows it.
void enter_terminal_modes(bool first) {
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
        replies_pending.store(true);
    } else if (kitty_pushed.load()) {
        sequence += kitty_push;
    }
    write_fully(out_fd, sequence.data(), sequence.size());
}

void install_signal(int sig, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    sigaction(sig, &a, previous);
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
            restore_terminal();
        } else {
            // The loop restores the terminal before it parks, so nothing is
            // written to the terminal after the restoring sequence.
            session().exit_pending.store(true, std::memory_order_release);
            wake_loop();
        }
    }
};

[[noreturn]] void restore_and_park() {
    restore_terminal();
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

void suspend() {
    // Stopped as asked, with the terminal as the shell expects it, and taken
    // over again when continued.
    leave_terminal_modes();
    install_signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    install_signal(SIGTSTP, on_signal);
    enter_terminal_modes(false);
    session().renderer.invalidate();
    session().redraw = true;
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
            case SIGTSTP: suspend(); break;
            case SIGCONT: {
                // Stopped by someone else: the shell may have set its modes.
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
        if (!kitty_pushed.load()) {
            write_fully(out_fd, kitty_push, std::strlen(kitty_push));
            kitty_pushed.store(true);
            s.translator.set_kitty_active(true);
        }
        return;
    case term_event::type::mode_reply:
        if (e.value == 25) cursor_hidden_before.store(e.value2 == 2);
        return;
    case term_event::type::attributes_reply: replies_pending.store(false); return;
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
    char bytes[4096];
    ssize_t n = read(in_fd, bytes, sizeof bytes);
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
    s.frame_cells.assign(t.cells, t.cells + static_cast<size_t>(t.columns) * t.rows);
    s.frame.cells = s.frame_cells.data();
    s.have_frame = true;
    s.redraw = true;
}

void draw() {
    terminal_session& s = session();
    if (!s.redraw || !s.output_open) return;
    s.redraw = false;
    if (s.have_frame)
        picture_of_frame(s.frame, s.columns, s.rows, &s.picture);
    else if (s.columns < screen_columns || s.rows < screen_rows)
        picture_too_small(s.columns, s.rows, &s.picture);
    else if (!s.shown_box)
        return; // nothing to show yet
    else
        s.picture.resize(s.columns, s.rows);
    if (s.shown_box) draw_terminal_box(s.shown_box->box, &s.picture);
    s.output.clear();
    s.renderer.render(s.picture, s.output);
    if (s.renderer.cursor_shape_set()) shape_set.store(true);
    if (!s.output.empty()) write_fully(out_fd, s.output.data(), s.output.size());
}

void pump(int timeout_ms) {
    terminal_session& s = session();
    if (s.exit_pending.load(std::memory_order_acquire)) restore_and_park();
    pollfd fds[3];
    int count = 0;
    fds[count++] = {wake_pipe[0], POLLIN, 0};
    fds[count++] = {signal_pipe[0], POLLIN, 0};
    if (s.input_open) fds[count++] = {in_fd, POLLIN, 0};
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
    if (ready > 0 && count > 2 && s.input_open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
        read_input();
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

void terminal_prepare() {
    if (!isatty(in_fd) || !isatty(out_fd)) {
        std::fputs("vorendil: the terminal front end needs a terminal on standard input and "
                   "standard output\n",
                   stderr);
        std::exit(1);
    }
    terminal_session& s = session();
    bool direct = false;
    int colours = terminfo_colours(out_fd, &direct);
    s.renderer = terminal_renderer(choose_colour_depth(std::getenv("COLORTERM"), colours, direct));
    make_pipe(signal_pipe);
    make_pipe(wake_pipe);
    read_size();

    if (tcgetattr(in_fd, &saved_modes) == 0) modes_saved.store(true);
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i)
        install_signal(crash_signals[i], on_crash, &crash_previous[i]);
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
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGWINCH, SIGTSTP, SIGCONT})
        install_signal(sig, on_signal);
    // A terminal that hangs up turns writes into errors, not a signal's end.
    signal(SIGPIPE, SIG_IGN);

    // Never destroyed: the service threads still call in during exit processing.
    static terminal_front_end* const front = new terminal_front_end;
    install_front_end(front);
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
