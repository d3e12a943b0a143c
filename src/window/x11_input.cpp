#include "window/x11_input.h"
#include "platform/linux_platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

struct x11_input_record {
    Display* display = nullptr; // the second connection; null when not open
    Window window = 0;
    x11_input_handlers handlers{};
    Atom window_state_atom = None;
    // Code sent for each pressed X key code, so its release sends the same
    // code even when Ctrl went up in between (Break pressed, Pause released).
    int32_t pressed_code[256] = {};
};

x11_input_record x11;

// FreeGLUT turns a key event into a character callback exactly when
// XLookupString yields text, and passes its first byte; the same lookup on
// this connection (same server keymap, same event state) finds the same
// byte, so the keyboard can pair each callback with the key behind it.
void report_physical_key(XKeyEvent& e) {
    if (!x11.handlers.physical_key) return;
    char text[8];
    KeySym sym = NoSymbol;
    if (XLookupString(&e, text, sizeof text, &sym, nullptr) <= 0) return;
    int32_t physical = 0;
    if (sym == XK_Return || sym == XK_KP_Enter)
        physical = 1;
    else if (sym == XK_BackSpace)
        physical = 2;
    x11.handlers.physical_key(physical, static_cast<unsigned char>(text[0]),
                              e.type == KeyPress ? 1 : 0);
}

void handle_key(XKeyEvent& e) {
    report_physical_key(e);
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
            x11.pressed_code[slot] = key_codes::scroll_lock_key;
            h.key_down(key_codes::scroll_lock_key);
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

bool x11_input_start(void* glut_display, unsigned long window, const x11_input_handlers& handlers) {
    auto* glut = static_cast<Display*>(glut_display);
    Bool supported = False;
    if (glut) {
        XkbSetDetectableAutoRepeat(glut, True, &supported);
        XFlush(glut);
    }
    if (x11.display || !handlers.window_event || !handlers.shift_tab || !handlers.key_down ||
        !handlers.key_up)
        return x11.display != nullptr;
    Display* d = XOpenDisplay(glut ? DisplayString(glut) : nullptr);
    if (!d) return false;
    x_quiet_connection(d);
    x11.display = d;
    x11.window = static_cast<Window>(window);
    x11.handlers = handlers;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    x11.window_state_atom = XInternAtom(d, "_NET_WM_STATE", False);
    XSelectInput(d, x11.window, KeyPressMask | KeyReleaseMask | PropertyChangeMask);
    XFlush(d);
    return true;
}

namespace {

// Handles every event waiting on the second connection; how many there were.
int drain_events() {
    Display* d = x11.display;
    if (!d) return 0;
    int handled = 0;
    // XPending flushes and reads what has arrived without blocking.
    for (; XPending(d) > 0; ++handled) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case KeyPress:
        case KeyRelease: handle_key(e.xkey); break;
        case PropertyNotify:
            if (e.xproperty.atom == x11.window_state_atom && x11.handlers.window_state)
                x11.handlers.window_state();
            break;
        default: break;
        }
    }
    return handled;
}

} // namespace

void x11_input_poll() {
    drain_events();
}

bool x11_input_poll_wait(int timeout_ms) {
    Display* d = x11.display;
    if (!d) return false;
    if (drain_events() > 0) return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0) drain_events();
    return true;
}
