// X errors and lost connections, process-wide (Xlib keeps one handler of
// each kind for every connection of the process).
//
// Xlib's default error handler prints the error and calls exit(1). That is
// wrong in four places here:
// - on the window's own extra connections (the key-state reader, the input
//   side's listener, the waker), where a failed request only loses a key or a reading;
// - while the process is already ending: a second exit would run the exit
//   handlers a second time, on top of the first;
// - in a child forked by the message box, which shares this handler: exit
//   there would run the parent's exit handlers in the child, FreeGLUT's
//   among them, which talks over the parent's inherited connection.
// - for "no such window" about the program's own window, which another
//   client destroyed: that ends the process as a close request does.
// Everywhere else (FreeGLUT's connection while running) the default stays.
//
// A lost connection (the server died, or killed this client) is noticed by
// whichever thread next talks to the server on whichever connection, often
// by two threads at once: Xlib's default would then run exit on both. Here
// the first one ends the process at once with code 1 and one line on stderr;
// every later one waits for that end.
#include "window/x11_errors.h"

#include "platform/linux_box_server.h"
#include "platform/platform.h"

#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

XErrorHandler default_error_handler = nullptr;
pid_t owner_process = 0;
std::atomic<bool> process_ending{false};
// What a lost connection leaves on standard error.
char lost_line[256] = "vorendil: the connection to the X display was lost\n";
// A connection to the display was open at some time.
std::atomic<bool> display_seen{false};

// The program's window (x_set_program_window); 0 before it exists.
std::atomic<unsigned long> program_window{0};

constexpr int quiet_capacity = 4;
std::atomic<Display*> quiet_connections[quiet_capacity] = {};

bool in_forked_child() {
    return getpid() != owner_process;
}

bool is_quiet(Display* d) {
    for (const auto& q : quiet_connections)
        if (q.load(std::memory_order_acquire) == d) return true;
    return false;
}

// "No such window" about the program's own window: another client has
// destroyed it. Drawing into it fails until the close that its destruction
// causes (the input side's DestroyNotify) has ended the process.
bool about_destroyed_window(const XErrorEvent* e) {
    const unsigned long window = program_window.load(std::memory_order_acquire);
    return window != 0 && e->resourceid == window &&
           (e->error_code == BadWindow || e->error_code == BadDrawable);
}

int on_x_error(Display* d, XErrorEvent* e) {
    if (in_forked_child() || process_ending.load(std::memory_order_acquire) || is_quiet(d) ||
        about_destroyed_window(e))
        return 0;
    return default_error_handler ? default_error_handler(d, e) : 0;
}

int on_x_io_error(Display*) {
    // A child must not run the parent's exit handlers on the way out.
    if (in_forked_child()) _exit(1);
    x_end_for_lost_display();
}

} // namespace

void x_install_error_handlers() {
    owner_process = getpid();
    // The line is made now: the handler may run on any thread at any moment.
    const char* name = std::getenv("DISPLAY");
    std::snprintf(lost_line, sizeof lost_line,
                  "vorendil: the connection to the X display \"%.200s\" was lost\n",
                  name ? name : "");
    // A request written to a connection whose server has just gone raises
    // SIGPIPE, which would end the process by that signal before any thread
    // notices the lost connection. Ignored, the write fails instead, and the
    // lost-connection handler ends the process as for every other loss.
    std::signal(SIGPIPE, SIG_IGN);
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) default_error_handler = previous;
    XSetIOErrorHandler(on_x_io_error);
}

// The box server is this executable started afresh, without the program's
// main: its boxes' processes are the forked children the handlers above keep
// quiet (no process is the owner).
void box_process_prepare() {
    owner_process = -1;
    std::signal(SIGPIPE, SIG_IGN);
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
}

void x_set_program_window(unsigned long window) {
    program_window.store(window, std::memory_order_release);
}

unsigned long x_program_window() {
    return program_window.load(std::memory_order_acquire);
}

void x_quiet_connection(void* display) {
    if (!display) return;
    auto* d = static_cast<Display*>(display);
    x_display_connected();
    for (auto& q : quiet_connections) {
        Display* expected = nullptr;
        if (q.compare_exchange_strong(expected, d, std::memory_order_acq_rel)) return;
        if (expected == d) return;
    }
}

void x_end_for_lost_display() {
    platform_end_now(1, lost_line);
}

void x_display_connected() {
    display_seen.store(true, std::memory_order_release);
}

bool x_display_lost() {
    if (!display_seen.load(std::memory_order_acquire)) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return true;
    XCloseDisplay(d);
    return false;
}

void x_process_ending() {
    process_ending.store(true, std::memory_order_release);
}
