// Before the runtime starts: can the program have a window at all, is there
// a window manager, and where does the window go without one.
#include "window/window_desktop.h"

#include "window/x11_display_scale.h"
#include "window/x11_errors.h"

#include "platform/platform.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <vector>

desktop_facts desktop;

namespace {

// Kept open until FreeGLUT has its own connection: an X server whose last
// client leaves resets itself (a bare server started for this program
// alone), and FreeGLUT's connection would then meet a server in the middle
// of its reset.
Display* probe_connection = nullptr;

// The connection the fault guard watches: the probe's, then FreeGLUT's
// once it exists. A signal handler may look at a descriptor, not at Xlib's
// structures.
std::atomic<int> watched_socket{-1};
std::atomic<bool> guard_armed{false};
struct sigaction faults_before[3];
constexpr int guarded_signals[3] = {SIGSEGV, SIGBUS, SIGABRT};

} // namespace

// The connection is lost when its peer has hung up: the server died, or
// killed this client. Only async-signal-safe calls.
// waiting_ms: how long to wait for the hang-up.
bool window_connection_hung_up(int waiting_ms) {
    const int fd = watched_socket.load(std::memory_order_acquire);
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    int ready = 0;
    do ready = ::poll(&p, 1, waiting_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

namespace {

// The toolkit and the GL library read the server's replies without always
// checking for a connection lost in the middle (during their start above
// all): one of them then reads a reply that never came and faults. A fault
// once the connection is lost is that lost connection, and ends as one.
// Any other fault is the program's own and goes on as it came: the handler
// before is put back, and the fault comes again (a signal sent from
// outside, and an abort, are raised again).
void on_fault(int signal_number, siginfo_t* info, void*) {
    // A dying server closes its clients' sockets one after the other: the
    // one that faulted may be gone a moment before the watched one. Half a
    // second covers that; a fault of the program's own is only that late.
    if (window_connection_hung_up(500)) x_end_for_lost_display();
    for (size_t i = 0; i < 3; ++i)
        if (guarded_signals[i] == signal_number)
            sigaction(signal_number, &faults_before[i], nullptr);
    if (signal_number == SIGABRT || !info || info->si_code <= 0) raise(signal_number);
}

void arm_guard() {
    if (guard_armed.exchange(true, std::memory_order_acq_rel)) return;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(guarded_signals[i], &action, &faults_before[i]);
}

// A window manager is the one client that selects SubstructureRedirect on
// the root window; the root's all_event_masks holds every client's selection.
bool window_manager_runs(Display* display) {
    XWindowAttributes root{};
    if (!XGetWindowAttributes(display, DefaultRootWindow(display), &root)) return false;
    return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

std::vector<monitor_area> monitors_of(Display* display) {
    std::vector<monitor_area> areas;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) ||
        !XRRQueryVersion(display, &major, &minor) || major * 100 + minor < 105)
        return areas;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return areas;
    for (int i = 0; i < count; ++i)
        if (monitors[i].width > 0 && monitors[i].height > 0)
            areas.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    XRRFreeMonitors(monitors);
    return areas;
}

window_position centred_placement(Display* display) {
    Window root = DefaultRootWindow(display), root_back = 0, child = 0;
    int pointer_x = 0, pointer_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display, root, &root_back, &child, &pointer_x, &pointer_y, &window_x, &window_y,
                  &mask);
    // The scale for the monitor the window goes on, before it is placed.
    constexpr int frame_width = 640, frame_height = 400;
    desktop.scale =
        window_scale_for_display(display, pointer_x, pointer_y, frame_width, frame_height);
    desktop.width = frame_width * desktop.scale, desktop.height = frame_height * desktop.scale;
    const int screen = DefaultScreen(display);
    return centred_on_pointer_monitor(monitors_of(display), pointer_x, pointer_y, desktop.width,
                                      desktop.height, DisplayWidth(display, screen),
                                      DisplayHeight(display, screen));
}

} // namespace

bool window_display_usable(display_problem* problem) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        *problem = display_problem::display_unset;
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *problem = display_problem::display_unreachable;
        return false;
    }
    // The GL library's first look at the display can fault already.
    watched_socket.store(ConnectionNumber(display), std::memory_order_release);
    arm_guard();
    int error_base = 0, event_base = 0;
    const bool glx = glXQueryExtension(display, &error_base, &event_base);
    if (glx) {
        desktop.window_manager = window_manager_runs(display);
        desktop.placement = centred_placement(display);
        desktop.checked = true;
    }
    if (!glx) {
        watched_socket.store(-1, std::memory_order_release);
        XCloseDisplay(display);
        *problem = display_problem::no_glx;
        return false;
    }
    probe_connection = display;
    // From now on an ending for a display problem first asks whether the
    // display is still there.
    x_display_connected();
    return true;
}

void window_watch_connection(int socket) {
    watched_socket.store(socket, std::memory_order_release);
}

void* window_take_check_connection() {
    Display* taken = probe_connection;
    probe_connection = nullptr;
    if (taken) {
        // No longer the check's: the guard watches FreeGLUT's connection.
        int probe = ConnectionNumber(taken);
        watched_socket.compare_exchange_strong(probe, -1, std::memory_order_acq_rel);
    }
    return taken;
}

void window_display_check_done() {
    // The probe's descriptor may be reused once closed: the guard must be
    // watching FreeGLUT's by now.
    int probe = probe_connection ? ConnectionNumber(probe_connection) : -1;
    watched_socket.compare_exchange_strong(probe, -1, std::memory_order_acq_rel);
    if (probe_connection) XCloseDisplay(probe_connection);
    probe_connection = nullptr;
}

void window_end_for_display_problem(display_problem problem, const char* detail) {
    // A server that died while the window was being made looks to the
    // toolkit like a display without OpenGL, or one it cannot open: that is
    // the lost connection, with its own line.
    // (Waiting a moment for the hang-up: a dying server closes its sockets
    // one after the other.)
    if (problem != display_problem::display_unset &&
        (window_connection_hung_up(200) || x_display_lost()))
        x_end_for_lost_display();
    // This thread ends the process from here on: a connection found lost by
    // another thread meanwhile, or by the box below, adds no second line.
    platform_claim_end(1);
    const std::string text = display_problem_text(problem, std::getenv("DISPLAY"), detail);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Started from a menu, nobody reads standard error: the display is
    // there, so say it where the user looks.
    if (display_problem_has_box(problem))
        platform_message_box("Vorendil", text.c_str(), box_buttons::ok);
    platform_exit(1);
}
