// The FreeGLUT window on X11: creation, the callbacks and a close request
// that never destroys the window.
#include "window/window.h"

#include "window/character_hints.h"
#include "window/gl_hardware_images.h"
#include "window/gl_present.h"
#include "window/glut_keys.h"
#include "window/hardware_images.h"
#include "window/mouse_selection.h"
#include "window/present.h"
#include "window/state_caches.h"
#include "window/window_desktop.h"
#include "window/window_identity.h"
#include "window/window_x11.h"
#include "window/x11_errors.h"
#include "window/x11_input.h"

#include "base/process_state.h"
#include "base/statement_frame.h"
#include "input/keyboard.h"
#include "platform/platform.h"

#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glx.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<std::thread::id> window_thread{};
std::atomic<bool> process_exiting{false};
// run_window's wait_for_start; main thread only.
void (*start_wait)() = nullptr;

void wait_for_the_start() {
    if (start_wait) start_wait();
}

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
// parks it here like at the display callback's safe point.
void window_close_requested() {
    if (process_exiting.load(std::memory_order_acquire) ||
        std::this_thread::get_id() != window_thread.load(std::memory_order_acquire))
        return;
    window_event_hook(window_event::close_request, 0, 0);
    // The shutdown that follows waits for this thread to park: answer
    // within a millisecond.
    for (;;) {
        platform_main_thread_safe_point();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// FreeGLUT's fatal errors (a context it cannot create, a display lost
// during start) end the program with its own words in the program's line
// and box rather than FreeGLUT's bare message.
void toolkit_failed(const char* format, va_list arguments) {
    // Not while the runtime is still being set up: the end runs exit
    // processing.
    wait_for_the_start();
    char detail[512];
    std::vsnprintf(detail, sizeof detail, format, arguments);
    window_end_for_display_problem(display_problem::gl_failed, detail);
}

// A wake is an Expose sent to the window, so it cannot reach a loop whose
// window another client destroyed: then only a timer brings the main thread
// out of FreeGLUT's wait, to read the second connection's DestroyNotify (a
// close request) and to park when the process ends. Four calls a second cost
// next to nothing and bound that ending to well under a second.
constexpr unsigned watch_period_ms = 250;

void watch_tick(int) {
    platform_main_thread_safe_point();
    window_poll_input();
    glutTimerFunc(watch_period_ms, watch_tick, 0);
}

} // namespace

namespace {
bool gl_extensions_loaded = false; // main thread only
} // namespace

bool gl_extensions_looked_up() {
    return gl_extensions_loaded;
}

void load_gl_extensions() {
    if (gl_extensions_loaded) return;
    gl_extensions_loaded = true;
    GLenum glew_error = glewInit();
    if (glew_error != GLEW_OK)
        show_alert(reinterpret_cast<const char*>(glewGetErrorString(glew_error)));
    if (glewIsSupported("GL_EXT_framebuffer_object"))
        framebuffer_objects_supported.store(1, std::memory_order_relaxed);
}

void run_window(int* argc, char** argv, void (*wait_for_start)()) {
    start_wait = wait_for_start;
    platform_set_main_thread();
    window_thread.store(std::this_thread::get_id(), std::memory_order_release);
    platform_set_window_starting();
    reset_gl_state_caches();
    init_handle_lists();
    if (!desktop.checked) {
        display_problem problem{};
        if (!window_display_usable(&problem)) window_end_for_display_problem(problem);
    }
    // The command as started, for WM_COMMAND: glutInit takes its own
    // options out of argv.
    window_identity identity;
    identity.argc = *argc;
    identity.argv = argv;
    identity.width = desktop.width;
    identity.height = desktop.height;
    identity.window_manager = desktop.window_manager;
    window_identity_arm(identity);

    glutInitErrorFunc(toolkit_failed);
    glutInit(argc, argv);
    // The window's set-up so far (the GL driver's loading in glutInit) used
    // nothing of the runtime: from here on the window may.
    wait_for_the_start();
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(desktop.width, desktop.height);
    presentation.window_scale = desktop.scale;
    // FreeGLUT would create the window at (-1, -1), partly off the screen.
    // It is created centred on the monitor that holds the pointer instead:
    // without a window manager that is where it stays; a window manager is
    // not held to it (the size hints say no position was asked for) and
    // places the window its own way, or there when it takes what it is given.
    glutInitWindowPosition(desktop.placement.x, desktop.placement.y);
    if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0)
        window_end_for_display_problem(display_problem::no_gl_mode);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

    const char* title = process_state.window_title.load(std::memory_order_acquire);
    glutCreateWindow(title ? title : "Untitled");
    window_identity_disarm(glXGetCurrentDisplay(), glXGetCurrentDrawable());
    if (Display* glut = glXGetCurrentDisplay()) window_watch_connection(ConnectionNumber(glut));

    // GLEW's look-up of the GL extensions (about 2 ms) waits until the first
    // frame is shown (load_gl_extensions): the frame needs none of them.
    x_set_program_window(glXGetCurrentDrawable());
    if (x11_input_start(glXGetCurrentDisplay(), glXGetCurrentDrawable(),
                        {window_event_hook, shift_tab_event, key_down, key_up, physical_key_event,
                         window_manager_state_changed, replaced_key_event, lock_key_down},
                        window_take_check_connection()))
        set_hints_for_every_character(true);
    set_physical_key_wait(x11_input_poll_wait);
    window_display_check_done();

    // The window loop sleeps until an event comes; the other threads wake it
    // when there is something to do (front_end::wake). Only the watch below is
    // periodic, and slow.
    glutDisplayFunc(present_frame);
    glutTimerFunc(watch_period_ms, watch_tick, 0);
    register_glut_key_callbacks();
    register_mouse_callbacks();
    glutReshapeFunc(window_reshaped);
    glutCloseFunc(window_close_requested);

    // After FreeGLUT's exit handler is registered, so ours runs first.
    std::atexit(end_before_window_teardown);
    platform_set_window_open(true);
    glutMainLoop();
    platform_exit(0);
}
