// The front-end interface: the few calls the runtime makes of whichever front
// end shows the screen and takes the keys (the X11 window, the terminal, the
// browser page). A front end implements these and nothing else; everything
// it draws comes from the frame pool (frames/frames.h) and everything it
// types goes in through the input layer's neutral key events.
//
// It sits beside the operating-system services (platform.h) in the lowest
// layer because the exit handshake there must wake the front end's loop and
// let it restore what it changed before the process ends. (That is also why
// this header includes nothing of platform.h, and why the default box, which
// is the operating system's, is defined with the services.)
#pragma once

#include "platform/message_box.h"

// One reading of the lock toggles and the six modifier keys, like a set of
// GetKeyState calls. A front end that cannot tell reads everything as up and
// off.
struct key_state_reading {
    bool caps_lock = false, num_lock = false, scroll_lock = false;
    bool left_shift = false, right_shift = false;
    bool left_ctrl = false, right_ctrl = false;
    bool left_alt = false, right_alt = false;
};

class front_end {
  public:
    virtual ~front_end() = default;
    // A new frame was published: present it soon. Runtime main-loop thread.
    virtual void frame_published() { wake(); }
    // Brings the front end's loop (on the main thread) out of its wait soon:
    // to present, to answer a park request, to read its own input. Any
    // thread; never blocks.
    virtual void wake() = 0;
    // True when the front end holds input its loop has not read yet (the
    // runtime's main loop then wakes it). Cheap, never blocks; any thread.
    virtual bool input_waiting() { return false; }
    // The lock toggles and modifier keys. Only one thread asks at a time
    // (the runtime main-loop thread, or start-up before it runs).
    virtual key_state_reading read_key_state() = 0;
    // Only the three lock toggles (modifiers read as up), for a caller that
    // polls them often. Same thread rule.
    virtual key_state_reading read_lock_toggles();
    // A modal box; blocks the caller until it is answered. Any thread. The
    // default shows the operating system's box (platform_message_box).
    virtual box_answer message_box(const char* title, const char* text, box_buttons buttons);
    // The process is about to end with code, on the thread that ends it,
    // before exit processing: restore what the front end changed (the
    // terminal's modes, say). Called once.
    virtual void before_exit(int code) { (void)code; }
};

// The running front end; until one is installed, a headless one (nothing
// shown, every key up, boxes through the platform).
front_end& current_front_end();
void install_front_end(front_end* f); // null: back to the headless one
