// The FreeGLUT window on X11: creation, callbacks, size hints and a close
// request that never destroys the window.
#include "display/window_x11.h"
#include "display/window.h"

#include "display/gl_present.h"
#include "display/hardware_images.h"

#include "core/frame.h"
#include "core/process_state.h"
#include "input/keyboard.h"
#include "platform/platform.h"
#include "platform/x11_input.h"

#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<std::thread::id> window_thread{};
std::atomic<bool> process_exiting{false};

// Runs before FreeGLUT's exit handler (registered earlier), which would
// destroy the window while the process still runs. The window has to stay
// until the process is gone, so exit processing ends here: output is flushed
// and the process ends with the runtime's exit code. Nothing else is lost:
// the runtime frees nothing at exit. An exit the runtime did not ask for
// (Xlib or FreeGLUT ending the process after a fatal error) keeps its own
// code and the rest of exit processing.
void end_before_window_teardown() {
    // FreeGLUT's handler calls the close callback next: it must return.
    process_exiting.store(true, std::memory_order_release);
    const int code = platform_claimed_exit_code();
    if (code < 0) return;
    std::fflush(nullptr);
    std::_Exit(code);
}

// FreeGLUT calls this before it destroys the window: for a window-manager
// close request on the main thread, and from its exit handler on whichever
// thread runs exit. Returning lets FreeGLUT destroy the window, so for a
// close request the main thread stays here, out of FreeGLUT, GL and Xlib,
// until the runtime main-loop thread ends the process; the exit handshake
// parks it here like at the timer's safe point.
void window_close_requested() {
    if (process_exiting.load(std::memory_order_acquire) ||
        std::this_thread::get_id() != window_thread.load(std::memory_order_acquire))
        return;
    window_event_hook(1, 0, 0);
    // The shutdown that follows waits for this thread to park: answer
    // within a millisecond rather than a timer period.
    for (;;) {
        platform_main_thread_safe_point();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Each key callback first drains the second X connection, so that a Pause or
// Shift+Tab seen there is handled before a key typed just after it.
void char_down(unsigned char key, int, int) {
    x11_input_poll();
    glut_char_event(key, 1, glutGetModifiers());
}
void char_up(unsigned char key, int, int) {
    x11_input_poll();
    glut_char_event(key, 0, glutGetModifiers());
}
void special_down(int key, int, int) {
    x11_input_poll();
    glut_special_event(key, 1);
}
void special_up(int key, int, int) {
    x11_input_poll();
    glut_special_event(key, 0);
}
// The mouse belongs to further facilities; the callbacks exist so that the
// window's event set matches theirs.
void mouse_button(int, int, int, int) {}
void mouse_motion(int, int) {}
void mouse_wheel(int, int, int, int) {}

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

void window_hold_size(int width, int height) {
    set_size_hints(true, width, height);
}
void window_release_size() {
    set_size_hints(false, 0, 0);
}

void window_poll_tick() {
    x11_input_poll();
}

void run_window(int* argc, char** argv) {
    platform_set_main_thread();
    window_thread.store(std::this_thread::get_id(), std::memory_order_release);
    platform_set_window_starting();
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 400);
    // Without a window manager FreeGLUT would place the window at (-1, -1),
    // partly off the screen: centre it instead.
    int screen_width = glutGet(GLUT_SCREEN_WIDTH), screen_height = glutGet(GLUT_SCREEN_HEIGHT);
    int x = screen_width > 640 ? (screen_width - 640) / 2 : 0;
    int y = screen_height > 400 ? (screen_height - 400) / 2 : 0;
    glutInitWindowPosition(x, y);
    if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0) platform_exit(1);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

    const char* title = process_state.window_title.load(std::memory_order_acquire);
    glutCreateWindow(title ? title : "Untitled");
    process_state.window_created.store(1, std::memory_order_release);
    window_hold_size(640, 400);

    GLenum glew_error = glewInit();
    if (glew_error != GLEW_OK)
        show_alert(reinterpret_cast<const char*>(glewGetErrorString(glew_error)));
    if (glewIsSupported("GL_EXT_framebuffer_object"))
        framebuffer_objects_supported.store(1, std::memory_order_relaxed);
    platform_set_window_id(glXGetCurrentDrawable());
    x11_input_start(glXGetCurrentDisplay(), glXGetCurrentDrawable(),
                    {window_event_hook, shift_tab_event, key_down, key_up, physical_key_event});
    set_physical_key_wait(x11_input_poll_wait);

    glutDisplayFunc(present_frame);
    glutTimerFunc(8, redisplay_tick, 0);
    glutKeyboardFunc(char_down);
    glutKeyboardUpFunc(char_up);
    glutSpecialFunc(special_down);
    glutSpecialUpFunc(special_up);
    glutMouseFunc(mouse_button);
    glutMotionFunc(mouse_motion);
    glutPassiveMotionFunc(mouse_motion);
    glutReshapeFunc(window_reshaped);
    glutMouseWheelFunc(mouse_wheel);
    glutCloseFunc(window_close_requested);

    // After FreeGLUT's exit handler is registered, so ours runs first.
    std::atexit(end_before_window_teardown);
    platform_set_window_open(true);
    glutMainLoop();
    platform_exit(0);
}
