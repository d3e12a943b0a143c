#include "window/window_front_end.h"
#include "window/present.h"
#include "window/window_desktop.h"
#include "window/x11_errors.h"

#include "platform/front_end.h"
#include "platform/platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <poll.h>

namespace {

// Written once by the main thread; read by the runtime main-loop thread.
std::atomic<int> input_fd{-1};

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

bool key_is_down(const char keys[32], KeyCode code) {
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// The connection that wakes the window loop: any thread sends on it (Xlib
// locks it, XInitThreads having been called first). Opened on the first
// wake, never closed.
struct window_waker {
    std::once_flag opened;
    Display* display = nullptr;
};

class window_front_end final : public front_end {
  public:
    // FreeGLUT sleeps in select() on its connection until an event or its
    // next timer; an Expose sent to the window wakes it and makes it call
    // the display callback. The event is marked as sent, so the window side
    // can tell it from the server's own exposures.
    void wake() override {
        const unsigned long window = x_program_window();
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

    bool input_waiting() override {
        const int fd = input_fd.load(std::memory_order_acquire);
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

    box_answer message_box(const char* title, const char* text, box_buttons buttons) override {
        box_answer answer = box_answer::none;
        if (platform().show_box(title, text, buttons, &answer)) return answer;
        // The box failed because the server has gone: the same end as for
        // any other connection found lost, not a text on stderr. The box's
        // connection may fail a moment before the window's: wait a little
        // for the window's to hang up too. A new connection by the name
        // alone could reach another server that took the same display.
        if (window_connection_hung_up(500) || x_display_lost()) x_end_for_lost_display();
        return platform_box_not_shown(title, text);
    }

    void cycle_full_screen() override { fullscreen_cycle(); }

    void before_exit(int) override { x_process_ending(); }

  private:
    key_reader keys;
    window_waker waker;
};

} // namespace

void install_window_front_end() {
    // Mesa's software renderer (llvmpipe) starts a render thread per
    // processor and wakes all of them for every present, however small the
    // band: at a prompt that was two thirds of the process's wake-ups, for
    // a flashing cursor. The window's draws are one textured quad of a few
    // rows, which the presenting thread draws as fast itself. Set before
    // any thread runs (setenv is not safe beside getenv); a value the user
    // gave is kept, and other drivers do not read it.
    setenv("LP_NUM_THREADS", "0", 0);
    // Built in storage that is never destroyed: the service threads and a
    // box still call in while exit processing runs, after any static
    // destructor would have run.
    alignas(window_front_end) static unsigned char storage[sizeof(window_front_end)];
    static window_front_end* const instance = new (storage) window_front_end;
    install_front_end(instance);
}

void window_front_end_set_input_fd(int fd) {
    input_fd.store(fd, std::memory_order_release);
}
