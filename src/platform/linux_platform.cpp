#include "platform/linux_platform.h"
#include "platform/linux_box_server.h"
#include "platform/linux_futex.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Taken while the process's static objects are built, which is as close to
// the process start as a program can read the clock.
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

// The key-state reader's own display connection: opened on the first
// reading, used by one thread at a time (start-up, then the runtime
// main-loop thread), never closed.
struct key_reader {
    bool tried = false;
    Display* display = nullptr;
    unsigned num_lock_mask = 0;
    int scroll_indicator = -1; // -1: the keymap has no "Scroll Lock" indicator
    // The server tells this connection when the locked modifiers or the
    // indicators change; the last state it told is kept here, so a reading
    // takes only the events already arrived and waits for no answer.
    int xkb_event_base = -1;
    unsigned locked_mods = 0;
    unsigned indicators = 0;
    KeyCode shift_l = 0, shift_r = 0, control_l = 0, control_r = 0, alt_l = 0, alt_r = 0;
};

void open_key_reader(key_reader& r) {
    r.tried = true;
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    r.display = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason);
    if (!r.display) return;
    x_quiet_connection(r.display);
    r.num_lock_mask = XkbKeysymToModifiers(r.display, XK_Num_Lock);
    Atom scroll = XInternAtom(r.display, "Scroll Lock", True);
    int index = -1;
    if (scroll != None &&
        XkbGetNamedIndicator(r.display, scroll, &index, nullptr, nullptr, nullptr))
        r.scroll_indicator = index;
    r.shift_l = XKeysymToKeycode(r.display, XK_Shift_L);
    r.shift_r = XKeysymToKeycode(r.display, XK_Shift_R);
    r.control_l = XKeysymToKeycode(r.display, XK_Control_L);
    r.control_r = XKeysymToKeycode(r.display, XK_Control_R);
    r.alt_l = XKeysymToKeycode(r.display, XK_Alt_L);
    r.alt_r = XKeysymToKeycode(r.display, XK_Alt_R);

    // Events first, then the state as it is now: a change between the two
    // comes as an event, so none is missed.
    int opcode = 0, error_base = 0;
    if (!XkbQueryExtension(r.display, &opcode, &r.xkb_event_base, &error_base, &major, &minor))
        r.xkb_event_base = -1;
    if (r.xkb_event_base >= 0) {
        XkbSelectEventDetails(r.display, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                              XkbModifierLockMask);
        XkbSelectEvents(r.display, XkbUseCoreKbd, XkbIndicatorStateNotifyMask,
                        XkbIndicatorStateNotifyMask);
    }
    XkbStateRec state{};
    if (XkbGetState(r.display, XkbUseCoreKbd, &state) == Success) r.locked_mods = state.locked_mods;
    unsigned indicators = 0;
    if (r.scroll_indicator >= 0 &&
        XkbGetIndicatorState(r.display, XkbUseCoreKbd, &indicators) == Success)
        r.indicators = indicators;
}

// Takes the lock changes the server has sent so far, without waiting.
void take_lock_events(key_reader& r) {
    while (XPending(r.display) > 0) {
        XEvent e;
        XNextEvent(r.display, &e);
        if (e.type != r.xkb_event_base) continue;
        const auto& x = reinterpret_cast<const XkbEvent&>(e);
        if (x.any.xkb_type == XkbStateNotify)
            r.locked_mods = x.state.locked_mods;
        else if (x.any.xkb_type == XkbIndicatorStateNotify)
            r.indicators = x.indicators.state;
    }
}

// The connection that wakes the window loop: any thread sends on it (Xlib
// locks it, XInitThreads having been called first). Opened on the first
// wake, never closed.
struct window_waker {
    std::once_flag opened;
    Display* display = nullptr;
};

bool key_is_down(const char keys[32], KeyCode code) {
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

class linux_platform final : public platform_services {
  public:
    void start_thread(void (*body)()) override { std::thread(body).detach(); }

    void sleep_ms(int ms) override {
        if (ms <= 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    int64_t clock_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - process_start)
            .count();
    }

    box_answer message_box(const char* title, const char* text, box_buttons buttons) override {
        const bool yes_no = buttons == box_buttons::yes_no;
        int pressed = -1;
        if (!box_server_show(title, text, yes_no, &pressed))
            pressed = show_sdl_box(title, text, yes_no);
        switch (pressed) {
        case 1: return box_answer::ok;
        case 2: return box_answer::yes;
        case 3: return box_answer::no;
        case 0: return box_answer::none; // closed without an answer: the user saw it
        default:
            // The box failed because the server has gone: the same end as
            // for any other connection found lost, not a text on stderr.
            if (x_display_lost()) x_end_for_lost_display();
            // No display (or no answer): keep the text where someone may see it.
            std::fprintf(stderr, "%s\n%s\n", title ? title : "", text ? text : "");
            return box_answer::none;
        }
    }

    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) override {
        futex_wait_word(word, seen, timeout_ms);
    }

    void wake_word(std::atomic<uint32_t>& word) override { futex_wake_word(word); }

    // FreeGLUT sleeps in select() on its connection until an event or its
    // next timer; an Expose sent to the window wakes it and makes it call
    // the display callback. The event is marked as sent, so the window side
    // can tell it from the server's own exposures.
    void wake_window() override {
        const unsigned long window = platform_window_id();
        if (window == 0) return;
        std::call_once(waker.opened, [this] {
            waker.display = XOpenDisplay(nullptr);
            x_quiet_connection(waker.display);
        });
        if (!waker.display) return;
        XEvent e{};
        e.xexpose.type = Expose;
        e.xexpose.display = waker.display;
        e.xexpose.window = window;
        e.xexpose.count = 0;
        XSendEvent(waker.display, window, False, ExposureMask, &e);
        XFlush(waker.display);
    }

    bool window_input_waiting() override {
        const int fd = platform_window_input_fd();
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }

    // Polled every pass of the main loop: with the extension's events this
    // asks the server nothing; without them it is two round trips.
    key_state_reading read_lock_toggles() override {
        key_state_reading k;
        if (!keys.tried) open_key_reader(keys);
        if (!keys.display) return k;
        if (keys.xkb_event_base >= 0) {
            take_lock_events(keys);
        } else {
            XkbStateRec state{};
            if (XkbGetState(keys.display, XkbUseCoreKbd, &state) == Success)
                keys.locked_mods = state.locked_mods;
            unsigned indicators = 0;
            if (keys.scroll_indicator >= 0 &&
                XkbGetIndicatorState(keys.display, XkbUseCoreKbd, &indicators) == Success)
                keys.indicators = indicators;
        }
        k.caps_lock = (keys.locked_mods & LockMask) != 0;
        k.num_lock = keys.num_lock_mask != 0 && (keys.locked_mods & keys.num_lock_mask) != 0;
        k.scroll_lock =
            keys.scroll_indicator >= 0 && (keys.indicators & (1u << keys.scroll_indicator)) != 0;
        return k;
    }

    key_state_reading read_key_state() override {
        key_state_reading k = read_lock_toggles();
        if (!keys.display) return k;
        char down[32] = {};
        XQueryKeymap(keys.display, down);
        k.left_shift = key_is_down(down, keys.shift_l);
        k.right_shift = key_is_down(down, keys.shift_r);
        k.left_ctrl = key_is_down(down, keys.control_l);
        k.right_ctrl = key_is_down(down, keys.control_r);
        k.left_alt = key_is_down(down, keys.alt_l);
        k.right_alt = key_is_down(down, keys.alt_r);
        return k;
    }

    std::string executable_path() override {
        // The path buffer is allocated once for the process, 65,536 bytes
        // (static storage: nothing to destroy at exit).
        static char buffer[65536];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) return {};
        return std::string(buffer, static_cast<size_t>(n));
    }

    int change_directory(const char* path) override { return chdir(path); }

    [[noreturn]] void exit_process(int code) override {
        platform_prepare_exit(code);
        x_process_ending();
        std::exit(code);
    }

  private:
    key_reader keys;
    window_waker waker;
};

} // namespace

void install_linux_platform() {
    // Built in storage that is never destroyed: the service threads and a
    // box still call in while exit processing runs, after any static
    // destructor would have run.
    alignas(linux_platform) static unsigned char storage[sizeof(linux_platform)];
    static linux_platform* const instance = new (storage) linux_platform;
    box_server_start();
    install_platform(instance);
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, the lower ones being open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void x_init_threads() {
    XInitThreads();
    x_guard_forks();
    x_install_error_handlers();
}
