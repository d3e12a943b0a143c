// The X11 side of the window that presentation needs: size hints and the
// full-screen moves FreeGLUT leaves to us.
#include "window/window_x11.h"
#include "window/gl_hardware_images.h"
#include "window/present.h"
#include "window/window_identity.h"

#include "window/x11_input.h"

#include "input/paste_queue.h"
#include "platform/platform.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

void set_size_hints(bool hold, int width, int height) {
    Display* display = glXGetCurrentDisplay();
    GLXDrawable window = glXGetCurrentDrawable();
    if (!display || !window) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, hints, &supplied)) hints->flags = 0;
    if (hold) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
    } else {
        hints->flags &= ~(PMinSize | PMaxSize);
    }
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    XFlush(display);
}

// The property's items as longs (how Xlib hands out format-32 data), or
// none when the window lacks it or it has another type.
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
    std::vector<long> items;
    Atom property = XInternAtom(display, name, True);
    if (property == None) return items;
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &format,
                           &count, &remaining, &data) == Success &&
        data && actual_type == type && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

// The same test FreeGLUT makes before it asks a window manager for the
// full-screen state: a live _NET_SUPPORTING_WM_CHECK window, and
// _NET_WM_STATE_FULLSCREEN among the supported hints.
bool manager_keeps_full_screen(Display* display, Window root) {
    std::vector<long> check = long_property(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return false;
    auto manager = static_cast<Window>(check[0]);
    std::vector<long> self = long_property(display, manager, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (self.empty() || static_cast<Window>(self[0]) != manager) return false;
    Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
    if (full_screen == None) return false;
    for (long atom : long_property(display, root, "_NET_SUPPORTED", XA_ATOM))
        if (static_cast<Atom>(atom) == full_screen) return true;
    return false;
}

// Set while the window is full screen by FreeGLUT's own move and resize.
bool moved_for_full_screen = false;
int windowed_x = 0, windowed_y = 0;

} // namespace

void window_before_full_screen() {
    Display* display = glXGetCurrentDisplay();
    GLXDrawable window = glXGetCurrentDrawable();
    if (!display || !window) return;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    if (children) XFree(children);
    // A window in a manager's frame has its position relative to the frame;
    // FreeGLUT's move is meant for that case and stays as it is.
    if (parent != root || manager_keeps_full_screen(display, root)) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    windowed_x = attributes.x, windowed_y = attributes.y;
    moved_for_full_screen = true;
    // FreeGLUT reads the position back with a round trip on this same
    // connection, so it sees (0, 0) and moves the window to (-0, -0).
    XMoveWindow(display, window, 0, 0);
    XFlush(display);
}

void window_after_full_screen() {
    if (!moved_for_full_screen) return;
    moved_for_full_screen = false;
    Display* display = glXGetCurrentDisplay();
    GLXDrawable window = glXGetCurrentDrawable();
    if (!display || !window) return;
    // FreeGLUT's way back only resizes; the position is ours to restore.
    XMoveWindow(display, window, windowed_x, windowed_y);
    XFlush(display);
}

// The window manager made the window full screen, or stopped, on its own
// (its own key or menu, `wmctrl -b add,fullscreen`): the size hints that
// hold the window at the frame's size would keep it from covering the
// screen, so they go while the manager holds the window full screen, and
// the frame is shown scaled to fit. The program's own full screen (Alt+Enter)
// is left to presentation.
void window_manager_state_changed() {
    Display* display = glXGetCurrentDisplay();
    GLXDrawable window = glXGetCurrentDrawable();
    if (!display || !window) return;
    if (fullscreen_state.fullscreen_mode.load(std::memory_order_acquire) != 0 ||
        fullscreen_state.fullscreen_request.load(std::memory_order_acquire) != -1)
        return;
    Atom full_screen_atom = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    bool full_screen = false;
    for (long atom : long_property(display, window, "_NET_WM_STATE", XA_ATOM))
        full_screen |= static_cast<Atom>(atom) == full_screen_atom;
    auto& ps = presentation;
    if (full_screen == (ps.manager_full_screen != 0)) return;
    ps.manager_full_screen = full_screen ? 1 : 0;
    if (full_screen)
        window_release_size();
    else
        window_hold_size(ps.last_frame_width, ps.last_frame_height);
    // The next redraw fits the frame to the new size, or asks the window
    // back to the frame's size.
    ps.window_reshape_flag = 1;
    glutPostRedisplay();
}

bool window_full_screen_by_manager() {
    Display* display = glXGetCurrentDisplay();
    return display && manager_keeps_full_screen(display, DefaultRootWindow(display));
}

void window_hold_size(int width, int height) {
    set_size_hints(true, width, height);
}
void window_release_size() {
    set_size_hints(false, 0, 0);
}

namespace {

bool paste_timer_armed = false;

void paste_tick(int) {
    paste_timer_armed = false;
    platform_main_thread_safe_point();
    window_poll_input();
}

} // namespace

void window_poll_input() {
    x11_input_poll();
    // A paste is typed a few keys at a time, as the ring drains. Only while
    // some of it waits does a timer come back for the rest: otherwise the
    // window loop sleeps until an event.
    paste_feed();
    if (paste_waiting() > 0 && !paste_timer_armed) {
        paste_timer_armed = true;
        glutTimerFunc(8, paste_tick, 0);
    }
}

void window_first_frame_shown() {
    window_identity_set_icon();
    x11_input_open_text_input();
    load_gl_extensions();
}

bool window_take_exposure() {
    return x11_input_take_exposure();
}
