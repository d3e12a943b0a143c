#include "platform/front_end.h"

#include <atomic>

key_state_reading front_end::read_lock_toggles() {
    const key_state_reading all = read_key_state();
    key_state_reading locks;
    locks.caps_lock = all.caps_lock;
    locks.num_lock = all.num_lock;
    locks.scroll_lock = all.scroll_lock;
    return locks;
}

namespace {

// No screen and no keyboard: what runs before a front end is installed (and
// in tests that install none).
class headless_front_end final : public front_end {
  public:
    void wake() override {}
    key_state_reading read_key_state() override { return {}; }
};

// Constant-initialised (no constructor runs at start-up) and never
// destroyed: the service threads still ask for it during exit processing.
headless_front_end headless;
// Installed before the threads start; tests reinstall between cases.
std::atomic<front_end*> installed{nullptr};

} // namespace

front_end& current_front_end() {
    front_end* f = installed.load(std::memory_order_acquire);
    return f ? *f : headless;
}

void install_front_end(front_end* f) {
    installed.store(f, std::memory_order_release);
}
