// The program: start-up on the main thread, then the window's event loop, or
// the terminal's loop when the program runs in a terminal.
#include "app/command_options.h"
#include "base/process_state.h"
#include "dialogue/dialogue.h"
#include "platform/linux_platform.h"
#include "platform/platform.h"
#include "runtime/startup.h"
#include "terminal/terminal_front_end.h"
#include "window/window.h"
#include "window/window_desktop.h"
#include "window/window_front_end.h"
#include "window/window_options.h"
#include "window/x11_errors.h"

#ifdef VORENDIL_FAULT_INJECTION
#include "app/fault_injection.h"
#endif

#include <cstdio>

int main(int argc, char** argv) {
    open_standard_descriptors();
    // Answered before anything else, without a display.
    if (information_option option = information_option_of(argc, argv);
        option != information_option::none) {
        std::fputs(information_text(option).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Before anything asks for local time (or any thread reads the
    // environment).
    drop_unusable_time_zone();
    // -display NAME may give the display DISPLAY does not.
    if (!read_window_options(argc, argv)) return 2;
#ifdef VORENDIL_FAULT_INJECTION
    const char* also_known = "--vorendil-fault=";
#else
    const char* also_known = nullptr;
#endif
    std::fputs(unknown_options_line(unknown_options(argc, argv, also_known)).c_str(), stderr);
    const bool in_terminal = terminal_wanted(argc, argv);
    // Message boxes and the key-state reader open X connections of their
    // own, from other threads than the window's.
    x_init_threads();
    install_linux_platform();
    platform_set_main_thread();
    if (in_terminal)
        terminal_prepare();
    else
        install_window_front_end();
#ifdef VORENDIL_FAULT_INJECTION
    install_fault_from_arguments(&argc, argv);
#endif
    // Before any of the runtime starts: without a window there is nothing
    // to run.
    if (display_problem problem{}; !in_terminal && !window_display_usable(&problem))
        window_end_for_display_problem(problem);
    if (in_terminal) {
        runtime_static_init();
        startup_prepare(argc, argv);
        startup_start_threads(run_dialogue);
        run_terminal();
    }
    prepare_text_input_locale();
    // From here an exit from another thread waits for the window (or for
    // the main thread to park), never running exit processing under the
    // toolkit's start.
    platform_set_window_starting();
    // The runtime starts beside glutInit, which spends most of the start
    // loading the GL driver; the window waits for it before it uses any of
    // it.
    startup_start_beside(argc, argv, run_dialogue);
    run_window(&argc, argv, startup_wait_started);
}
