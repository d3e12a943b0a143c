#include "window/x11_input.h"
#include "window/window_front_end.h"
#include "window/x11_errors.h"
#include "window/x11_selection.h"
#include "window/x11_text_input.h"

#include "platform/platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

struct x11_input_record {
    Display* display = nullptr; // the second connection; null when not open
    Display* glut = nullptr;    // FreeGLUT's connection, which made the window
    Window window = 0;
    x11_input_handlers handlers{};
    Atom window_state_atom = None;
    bool exposed = false; // by the server, since the last look
    bool focused = false;
    bool text_input_opened = false;
    // Code sent for each pressed X key code, so its release sends the same
    // code even when Ctrl went up in between (Break pressed, Pause released).
    int32_t pressed_code[256] = {};
};

x11_input_record x11;

void handle_key(XKeyEvent& e) {
    // Before the input method may take the event (and change it).
    const XKeyEvent seen = e;
    x11_text_input_key(e, x11.handlers);
    e = seen;
    if (e.keycode == 0) return; // text an input method handed back
    KeySym sym = NoSymbol;
    unsigned int consumed = 0;
    // Honours the key's type, so Ctrl+Pause reads as Break.
    XkbLookupKeySym(x11.display, static_cast<KeyCode>(e.keycode), e.state, &consumed, &sym);
    const unsigned slot = e.keycode & 255;
    const auto& h = x11.handlers;
    if (e.type == KeyPress) {
        if (sym == XK_Pause || sym == XK_Break) {
            int32_t code = sym == XK_Pause ? key_codes::pause : key_codes::break_key;
            x11.pressed_code[slot] = code;
            h.window_event(window_event::pause_or_break, code, 1);
        } else if (sym == XK_Scroll_Lock) {
            // The event's own modifier state says whether Ctrl was down:
            // FreeGLUT's event for Ctrl may still be waiting (Break).
            x11.pressed_code[slot] = key_codes::scroll_lock_key;
            if (h.lock_key)
                h.lock_key(key_codes::scroll_lock_key, (e.state & ControlMask) ? 1 : 0);
            else
                h.key_down(key_codes::scroll_lock_key);
        } else if (sym == XK_Num_Lock && (e.state & ControlMask) && h.lock_key) {
            // Pause. The toggle itself (on or off) reaches the runtime
            // through the lock-key polling, which sees it agree then.
            h.lock_key(key_codes::num_lock, 1);
        } else if (sym == XK_ISO_Left_Tab) {
            h.shift_tab(1);
        }
        return;
    }
    if (int32_t code = x11.pressed_code[slot]) {
        x11.pressed_code[slot] = 0;
        if (code == key_codes::scroll_lock_key)
            h.key_up(code);
        else
            h.window_event(window_event::pause_or_break, code, -1);
    } else if (sym == XK_ISO_Left_Tab) {
        // A Tab released as ISO_Left_Tab reaches no GLUT callback either.
        h.shift_tab(0);
    }
}

} // namespace

bool x11_input_start(void* glut_display, unsigned long window, const x11_input_handlers& handlers,
                     void* connection) {
    auto* glut = static_cast<Display*>(glut_display);
    auto* given = static_cast<Display*>(connection);
    Bool supported = False;
    if (glut) {
        XkbSetDetectableAutoRepeat(glut, True, &supported);
        XFlush(glut);
    }
    if (x11.display || !handlers.window_event || !handlers.shift_tab || !handlers.key_down ||
        !handlers.key_up) {
        if (given) XCloseDisplay(given);
        return x11.display != nullptr;
    }
    Display* d = given ? given : XOpenDisplay(glut ? DisplayString(glut) : nullptr);
    if (!d) return false;
    x_quiet_connection(d);
    x11.display = d;
    x11.glut = glut;
    x11.window = static_cast<Window>(window);
    x11.handlers = handlers;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    x11.window_state_atom = XInternAtom(d, "_NET_WM_STATE", False);
    // Focus changes tell the input method where typing goes; StructureNotify
    // brings DestroyNotify when another client destroys the window.
    // Exposures too: FreeGLUT reports them and the other threads' wakes
    // alike, as a call of the display callback; only here can they be told
    // apart.
    XSelectInput(d, x11.window,
                 KeyPressMask | KeyReleaseMask | FocusChangeMask | PropertyChangeMask |
                     StructureNotifyMask | ExposureMask);
    // The input method opens after the first frame is on the screen
    // (x11_input_open_text_input).
    x11_selection_open(d, glut);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    x11.focused = focus == x11.window;
    XFlush(d);
    window_front_end_set_input_fd(ConnectionNumber(d));
    return true;
}

namespace {

// Handles every event waiting on the second connection; how many there were.
int drain_events() {
    Display* d = x11.display;
    if (!d) return 0;
    int handled = 0;
    x11_selection_tick();
    // XPending flushes and reads what has arrived without blocking.
    for (; XPending(d) > 0; ++handled) {
        XEvent e;
        XNextEvent(d, &e);
        // The input method's own traffic (key events are offered to it
        // with their text, in handle_key).
        if (e.type != KeyPress && e.type != KeyRelease && XFilterEvent(&e, None)) continue;
        switch (e.type) {
        case KeyPress:
        case KeyRelease: handle_key(e.xkey); break;
        case Expose:
            if (!e.xexpose.send_event) x11.exposed = true;
            break;
        case FocusIn:
            x11.focused = true;
            x11_text_input_focus(true);
            break;
        case FocusOut:
            x11.focused = false;
            x11_text_input_focus(false);
            break;
        case DestroyNotify:
            // Destroyed by another client (FreeGLUT ignores this): the
            // process has no window left, so it ends as a close request ends
            // it. The server also destroys the window when FreeGLUT's
            // connection is lost (this client killed): that is a lost
            // connection, and a round trip on it ends the process as one
            // before the close is asked for.
            if (e.xdestroywindow.window == x11.window) {
                if (x11.glut) XSync(x11.glut, False);
                x11.handlers.window_event(window_event::close_request, 0, 0);
            } else
                x11_selection_event(e);
            break;
        case PropertyNotify:
            if (e.xproperty.window != x11.window) {
                x11_selection_event(e); // the selections' own window
            } else if (e.xproperty.atom == x11.window_state_atom && x11.handlers.window_state) {
                x11.handlers.window_state();
            }
            break;
        default: x11_selection_event(e); break;
        }
    }
    return handled;
}

} // namespace

void x11_input_poll() {
    drain_events();
}

void x11_input_open_text_input() {
    if (!x11.display || x11.text_input_opened) return;
    x11.text_input_opened = true;
    if (x11_text_input_open(x11.display, x11.window)) x11_text_input_focus(x11.focused);
    XFlush(x11.display);
}

bool x11_input_take_exposure() {
    if (!x11.display) return true;
    const bool exposed = x11.exposed;
    x11.exposed = false;
    return exposed;
}

bool x11_input_poll_wait(int timeout_ms) {
    Display* d = x11.display;
    if (!d) return false;
    if (drain_events() > 0) return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0) drain_events();
    return true;
}
