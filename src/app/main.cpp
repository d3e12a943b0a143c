// The program: start-up on the main thread, then the window's event loop, or
// the terminal's loop when the program runs in a terminal.
#include "app/command_options.h"
#include "dialogue/dialogue.h"
#include "platform/linux_platform.h"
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
    const bool in_terminal = terminal_wanted(argc, argv);
    if (!read_window_options(argc, argv)) return 2;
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
    runtime_static_init();
    if (!in_terminal) prepare_text_input_locale();
    startup_prepare(argc, argv);
    startup_start_threads(run_dialogue);
    if (in_terminal) run_terminal();
    run_window(&argc, argv);
}
