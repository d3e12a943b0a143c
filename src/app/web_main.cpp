// The program in a browser page (the web build): start-up on the main
// thread, which is a worker of the page, then the page's loop.
#include "dialogue/dialogue.h"
#include "platform/front_end.h"
#include "platform/web_platform.h"
#include "runtime/startup.h"
#include "web/web_front_end.h"

#ifdef VORENDIL_FAULT_INJECTION
#include "app/fault_injection.h"
#endif

int main(int argc, char** argv) {
    static web_platform services;
    install_web_platform(&services);
    install_front_end(&web_page());
    platform_set_main_thread();
#ifdef VORENDIL_FAULT_INJECTION
    install_fault_from_arguments(&argc, argv);
#endif
    runtime_static_init();
    // A page has no command line: the program sees none.
    startup_prepare(argc > 0 ? 1 : 0, argv);
    startup_start_threads(run_dialogue);
    run_web_page();
}
