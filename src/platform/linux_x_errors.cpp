// X errors and lost connections, process-wide (Xlib keeps one handler of
// each kind for every connection of the process).
//
// Xlib's default error handler prints the error and calls exit(1). That is
// wrong in three places here:
// - on the runtime's own extra connections (the key-state reader, the input
//   side's listener), where a failed request only loses a key or a reading;
// - while the process is already ending: a second exit would run the exit
//   handlers a second time, on top of the first;
// - in a child forked by the message box, which shares this handler: exit
//   there would run the parent's exit handlers in the child, FreeGLUT's
//   among them, which talks over the parent's inherited connection.
// Everywhere else (FreeGLUT's connection while running) the default stays.
#include "platform/linux_platform.h"

#include <X11/Xlib.h>

#include <atomic>
#include <unistd.h>

namespace {

XErrorHandler default_error_handler = nullptr;
XIOErrorHandler default_io_error_handler = nullptr;
pid_t owner_process = 0;
std::atomic<bool> process_ending{false};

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

int on_x_error(Display* d, XErrorEvent* e) {
    if (in_forked_child() || process_ending.load(std::memory_order_acquire) || is_quiet(d))
        return 0;
    return default_error_handler ? default_error_handler(d, e) : 0;
}

int on_x_io_error(Display* d) {
    // Xlib ends the process itself when this returns; a child must not run
    // the parent's exit handlers on the way.
    if (in_forked_child()) _exit(1);
    if (process_ending.load(std::memory_order_acquire))
        for (;;) pause(); // the thread that is ending the process finishes it
    if (default_io_error_handler) return default_io_error_handler(d);
    return 0;
}

} // namespace

void x_install_error_handlers() {
    owner_process = getpid();
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) default_error_handler = previous;
    XIOErrorHandler previous_io = XSetIOErrorHandler(on_x_io_error);
    if (previous_io != on_x_io_error) default_io_error_handler = previous_io;
}

void x_quiet_connection(void* display) {
    if (!display) return;
    auto* d = static_cast<Display*>(display);
    for (auto& q : quiet_connections) {
        Display* expected = nullptr;
        if (q.compare_exchange_strong(expected, d, std::memory_order_acq_rel)) return;
        if (expected == d) return;
    }
}

void x_process_ending() {
    process_ending.store(true, std::memory_order_release);
}
