// The calculator in a browser page: the front end of the web build.
//
// Threads: the program's main thread is a worker (the page's own thread
// runs only the page's event handlers, never the program, and never
// waits). That worker runs the loop below as the window's loop would run:
// it takes the key, paste and pointer events the page's handlers queued,
// presents the frames the runtime main-loop thread publishes (woken by
// frame_published), answers the park request of the exit handshake, and
// applies Alt+Enter. Presenting converts the changed rows of the newest
// frame to the canvas's byte order in a picture of its own and asks the page
// to copy that band into the canvas; the page says when it has copied it.
// Message boxes are the page's modal dialogs: the thread that asks waits
// on its answer word while the page's thread shows the dialog.
#pragma once

#include "platform/front_end.h"

class web_page_front_end final : public front_end {
  public:
    void wake() override;
    bool input_waiting() override;
    key_state_reading read_key_state() override;
    key_state_reading read_lock_toggles() override;
    box_answer message_box(const char* title, const char* text, box_buttons buttons) override;
    void before_exit(int code) override;
    // Alt+Enter: the next step of the page's full-screen cycle.
    void cycle_full_screen() override;
};

// The one front end of the page.
web_page_front_end& web_page();

// The main thread's loop once the runtime's threads run. Never returns: the
// process ends through the runtime's shutdown, which parks this thread.
[[noreturn]] void run_web_page();
