#include "window/x11_input.h"
#include "platform/linux_platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

// Key codes of the runtime (input/keyboard.h) that this module produces.
constexpr int32_t pause_code = 100019;
constexpr int32_t break_code = 100318;
constexpr int32_t scroll_lock_code = 100302;

struct x11_input_record {
    Display* display = nullptr; // the second connection; null when not open
    Window window = 0;
    x11_input_handlers handlers{};
    int xi_opcode = -1; // -1: no XInput2
    bool raw_motion_selected = false;
    bool focused = false;
    Atom window_state_atom = None;
    // Code sent for each pressed X key code, so its release sends the same
    // code even when Ctrl went up in between (Break pressed, Pause released).
    int32_t pressed_code[256] = {};
    // Raw motion comes in fractions; the remainders carry over.
    double rest_x = 0, rest_y = 0;
};

x11_input_record x11;

void select_raw_motion() {
    x11.raw_motion_selected = true;
    if (x11.xi_opcode < 0) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(x11.display, DefaultRootWindow(x11.display), &mask, 1);
    XFlush(x11.display);
}

void handle_raw_motion(const XIRawEvent* e) {
    // Raw motion is reported for the whole screen; only the focused window's
    // program sees it, as with raw input on other systems.
    if (!x11.focused) return;
    double v[2] = {0, 0};
    const double* value = e->raw_values;
    for (int i = 0; i < 2 && i < e->valuators.mask_len * 8; ++i)
        if (XIMaskIsSet(e->valuators.mask, i)) v[i] = *value++;
    x11.rest_x += v[0];
    x11.rest_y += v[1];
    int32_t dx = static_cast<int32_t>(x11.rest_x), dy = static_cast<int32_t>(x11.rest_y);
    x11.rest_x -= dx;
    x11.rest_y -= dy;
    if (dx != 0 || dy != 0) x11.handlers.window_event(window_event::raw_motion, dx, dy);
}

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
            int32_t code = sym == XK_Pause ? pause_code : break_code;
            x11.pressed_code[slot] = code;
            h.window_event(window_event::pause_or_break, code, 1);
        } else if (sym == XK_Scroll_Lock) {
            x11.pressed_code[slot] = scroll_lock_code;
            h.key_down(scroll_lock_code);
        } else if (sym == XK_ISO_Left_Tab) {
            h.shift_tab(1);
        }
        return;
    }
    if (int32_t code = x11.pressed_code[slot]) {
        x11.pressed_code[slot] = 0;
        if (code == scroll_lock_code)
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
    int event_base = 0, error_base = 0;
    if (XQueryExtension(d, "XInputExtension", &x11.xi_opcode, &event_base, &error_base)) {
        int major = 2, minor = 0;
        if (XIQueryVersion(d, &major, &minor) != Success) x11.xi_opcode = -1;
    } else {
        x11.xi_opcode = -1;
    }
    x11.window_state_atom = XInternAtom(d, "_NET_WM_STATE", False);
    XSelectInput(d, x11.window,
                 KeyPressMask | KeyReleaseMask | FocusChangeMask | PointerMotionMask |
                     PropertyChangeMask);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    x11.focused = focus == x11.window;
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
        case FocusIn: x11.focused = true; break;
        case FocusOut: x11.focused = false; break;
        case PropertyNotify:
            if (e.xproperty.atom == x11.window_state_atom && x11.handlers.window_state)
                x11.handlers.window_state();
            break;
        case MotionNotify:
            // Raw motion is wanted from the first pointer move over the window on.
            if (!x11.raw_motion_selected) select_raw_motion();
            break;
        case GenericEvent:
            if (e.xcookie.extension == x11.xi_opcode && XGetEventData(d, &e.xcookie)) {
                if (e.xcookie.evtype == XI_RawMotion)
                    handle_raw_motion(static_cast<const XIRawEvent*>(e.xcookie.data));
                XFreeEventData(d, &e.xcookie);
            }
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
