// The window front end's lock-key reading against a real X server: the
// toggles another client changes are read, without the program's window.
#include "harness.h"
#include "platform/front_end.h"
#include "platform/linux_platform.h"
#include "window/window_front_end.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace e2e {
namespace {

struct lock_case {
    const char* name;
    unsigned long keysym;
    bool key_state_reading::*toggle;
};

// Waits until the toggle reads on (or off), polling as the main loop does.
bool reads(bool key_state_reading::*toggle, bool on) {
    const int64_t deadline = now_ms() + scaled(2000);
    do {
        if (current_front_end().read_lock_toggles().*toggle == on) return true;
        sleep_ms(16);
    } while (now_ms() < deadline);
    return false;
}

TEST(window_front_end_lock_keys, toggles_follow_the_server_both_ways) {
    xvfb_server server;
    std::string error;
    ASSERT_TRUE(server.start(640, 480, &error)) << error;
    setenv("DISPLAY", server.display_name().c_str(), 1);
    install_linux_platform();
    install_window_front_end();
    x_client x;
    ASSERT_TRUE(x.open(server.display_name()));

    const key_state_reading first = current_front_end().read_lock_toggles();
    EXPECT_FALSE(first.caps_lock || first.num_lock || first.scroll_lock);
    // Scroll Lock is left out: Xvfb's keymap binds no modifier to it, so its
    // indicator never lights, whoever reads it.
    const lock_case cases[] = {
        {"Caps Lock", XK_Caps_Lock, &key_state_reading::caps_lock},
        {"Num Lock", XK_Num_Lock, &key_state_reading::num_lock},
    };
    for (const lock_case& c : cases) {
        // Twice round: a reading that kept its first answer, or took only
        // the first change, fails the second.
        for (int round = 0; round < 2; ++round) {
            x.tap(c.keysym);
            EXPECT_TRUE(reads(c.toggle, true)) << c.name << " on, round " << round;
            x.tap(c.keysym);
            EXPECT_TRUE(reads(c.toggle, false)) << c.name << " off, round " << round;
        }
    }
    // The key map part still answers as before.
    EXPECT_FALSE(current_front_end().read_key_state().left_shift);
    x.close();
}

} // namespace
} // namespace e2e
