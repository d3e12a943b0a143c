// The program in a browser page (the web build): start-up on the main
// thread, which is a worker of the page, then the page's loop.
#include "dialogue/dialogue.h"
#include "platform/web_platform.h"
#include "runtime/startup.h"
#include "web/web_front_end.h"

#ifdef VORENDIL_FAULT_INJECTION
#include "app/fault_injection.h"
#endif

namespace {

// The services of the page's front end, on the browser's platform.
class page_platform final : public web_platform {
  public:
    box_answer message_box(const char* title, const char* text, box_buttons buttons) override {
        return web_page().message_box(title, text, buttons);
    }
    key_state_reading read_key_state() override { return web_page().read_key_state(); }
    key_state_reading read_lock_toggles() override { return web_page().read_lock_toggles(); }
    void wake_window() override { web_page().wake(); }
    void frame_published() override { web_page().frame_published(); }
    bool window_input_waiting() override { return web_page().input_waiting(); }
    [[noreturn]] void exit_process(int code) override {
        web_page().before_exit(code);
        web_platform::exit_process(code);
    }
};

} // namespace

int main(int argc, char** argv) {
    static page_platform services;
    install_web_platform(&services);
    platform_set_main_thread();
#ifdef VORENDIL_FAULT_INJECTION
    install_fault_from_arguments(&argc, argv);
#endif
    runtime_static_init();
    // A page has no command line: the program sees none.
    int no_arguments = argc > 0 ? 1 : 0;
    startup_prepare(no_arguments, argv);
    startup_start_threads(run_dialogue);
    run_web_page();
}
