// A platform for tests, which also plays the front end: records every
// message box (the front end's and the operating system's alike) and answers
// from a script; its clock and key state are set by the test.
#pragma once

#include "platform/front_end.h"
#include "platform/platform.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct recorded_box {
    std::string title;
    std::string text;
    box_buttons buttons;
};

class fake_platform final : public platform_services, public front_end {
  public:
    void start_thread(void (*body)()) override;
    void sleep_ms(int ms) override;
    // Real waits while real_sleep is set (see hold_wait_timeouts); otherwise
    // returns at once, like sleep_ms.
    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) override;
    void wake_word(std::atomic<uint32_t>& word) override;
    int64_t monotonic_ms() override;
    // Records the box; answered from the script (none once it is empty).
    bool show_box(const char* title, const char* text, box_buttons buttons,
                  box_answer* answer) override;
    key_state_reading read_key_state() override;
    // The lock toggles of the state set by the test; modifiers read as up.
    key_state_reading read_lock_toggles() override;
    std::string executable_path() override;
    int change_directory(const char* path) override;
    // Ends the process with std::_Exit after the same exit claim the real
    // platform makes; prints "[exit N]" to stderr first. Tests observe it as a
    // death test.
    [[noreturn]] void exit_process(int code) override;

    // The front end.
    // Counts the wakes (see front_end_wakes).
    void wake() override { front_end_wakes.fetch_add(1); }
    box_answer message_box(const char* title, const char* text, box_buttons buttons) override;

    // Test controls.
    // Everything below back to its start: no scripted answer or recorded
    // box, real sleeps and clock, no exit hook, boxes answered at once,
    // directory changes working, every key up.
    void reset();
    void script_answers(std::vector<box_answer> answers);
    std::vector<recorded_box> boxes() const;
    void clear_boxes();
    void set_key_state(const key_state_reading& k);
    void set_executable_path(std::string p);
    std::string last_directory() const;
    // When set, sleep_ms really sleeps (for tests that run threads).
    std::atomic<bool> real_sleep{true};
    // When set (with real_sleep), wait_on_word ends only when the word
    // changes, never by its timeout: a test can see what a wake alone does.
    std::atomic<bool> hold_wait_timeouts{false};
    // wake calls so far.
    std::atomic<int> front_end_wakes{0};
    std::atomic<int64_t> clock_value{-1}; // -1: use a real monotonic clock
    // Runs in the exiting thread just before the process ends (death tests
    // print the state they want to check from here).
    std::atomic<void (*)(int)> exit_hook{nullptr};
    // When set, a box stays up (message_box does not return) until cleared,
    // calling the box-wait hook meanwhile as the real platform does.
    std::atomic<bool> hold_boxes{false};
    // When set, change_directory fails and records nothing.
    std::atomic<bool> fail_change_directory{false};

  private:
    mutable std::mutex lock;
    std::deque<box_answer> answers;
    std::vector<recorded_box> recorded;
    key_state_reading keys;
    std::string exe_path = "/opt/vorendil/vorendil";
    std::string directory;
};

// Installs a process-wide fake_platform, as the platform and the front end,
// and returns it.
fake_platform& install_fake_platform();
