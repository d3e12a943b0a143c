// The program: start-up on the main thread, then the window's event loop.
#include "dialogue/dialogue.h"
#include "platform/linux_platform.h"
#include "runtime/startup.h"
#include "window/window.h"

#ifdef VORENDIL_FAULT_INJECTION
#include "app/fault_injection.h"
#endif

int main(int argc, char** argv) {
    // Message boxes and the key-state reader open X connections of their
    // own, from other threads than the window's.
    x_init_threads();
    install_linux_platform();
    platform_set_main_thread();
#ifdef VORENDIL_FAULT_INJECTION
    install_fault_from_arguments(&argc, argv);
#endif
    runtime_static_init();
    startup_prepare(argc, argv);
    startup_start_threads(run_dialogue);
    run_window(&argc, argv);
}
