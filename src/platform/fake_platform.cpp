/*
 * Stands in for the operating system and the front end under test control. One mutex guards the
 * script, the recorded boxes, the key state and the paths, while the switches are atomics that a
 * test can flip while other threads wait on them. A message box passes through three stages: it is
 * recorded, held while hold_boxes is set, then given the next scripted answer.
 */
#include "platform/fake_platform.h"
#include "platform/linux_futex.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void fake_platform::start_thread(void (*body)()) {
    std::thread(body).detach();
}

void fake_platform::sleep_ms(int ms) {
    if (!real_sleep.load()) return;
    if (ms <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void fake_platform::wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) {
    if (!real_sleep.load()) return;
    if (!hold_wait_timeouts.load()) {
        futex_wait_word(word, seen, timeout_ms);
        return;
    }
    // Held: only a change ends the wait. The futex wait is bounded so that
    // letting go of the hold takes effect.
    while (word.load(std::memory_order_acquire) == seen && hold_wait_timeouts.load())
        futex_wait_word(word, seen, 10);
}

void fake_platform::wake_word(std::atomic<uint32_t>& word) {
    futex_wake_word(word);
}

int64_t fake_platform::monotonic_ms() {
    // Zero or more is a clock set by the test and is returned as it stands: 500 reads as 500 until
    // changed.
    int64_t v = clock_value.load();
    if (v >= 0) return v;
    // Set by the first call that gets here, so real time counts from that call and begins near 0.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

box_answer fake_platform::message_box(const char* title, const char* text, box_buttons buttons) {
    box_answer answer = box_answer::none;
    show_box(title, text, buttons, &answer);
    return answer;
}

bool fake_platform::show_box(const char* title, const char* text, box_buttons buttons,
                             box_answer* answer) {
    {
        // This lock ends before the hold below, so a test can call boxes() or script_answers()
        // while the box is still up.
        std::lock_guard<std::mutex> g(lock);
        recorded.push_back({title ? title : "", text ? text : "", buttons});
        std::fprintf(stderr, "[box] %s: %s\n", title ? title : "", text ? text : "");
    }
    while (hold_boxes.load()) {
        platform_box_waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The answer is taken only after the hold, so one scripted meanwhile counts. With yes, no
    // scripted, three boxes in turn get yes, no and none.
    std::lock_guard<std::mutex> g(lock);
    *answer = box_answer::none;
    if (!answers.empty()) {
        *answer = answers.front();
        answers.pop_front();
    }
    return true;
}

key_state_reading fake_platform::read_key_state() {
    std::lock_guard<std::mutex> g(lock);
    return keys;
}

key_state_reading fake_platform::read_lock_toggles() {
    std::lock_guard<std::mutex> g(lock);
    key_state_reading k;
    k.caps_lock = keys.caps_lock;
    k.num_lock = keys.num_lock;
    k.scroll_lock = keys.scroll_lock;
    return k;
}

std::string fake_platform::executable_path() {
    std::lock_guard<std::mutex> g(lock);
    return exe_path;
}

int fake_platform::change_directory(const char* path) {
    std::lock_guard<std::mutex> g(lock);
    if (fail_change_directory.load()) return -1;
    // Only remembered for last_directory(); the process's own working directory stays as it is.
    directory = path ? path : "";
    return 0;
}

void fake_platform::exit_process(int code) {
    platform_prepare_exit(code);
    if (auto hook = exit_hook.load()) hook(code);
    std::fprintf(stderr, "[exit %d]\n", code);
    // std::_Exit need not flush stdio buffers, so output written by the hook could be lost without
    // this.
    std::fflush(nullptr);
    std::_Exit(code);
}

void fake_platform::reset() {
    {
        std::lock_guard<std::mutex> g(lock);
        answers.clear();
        recorded.clear();
        keys = {};
    }
    real_sleep.store(true);
    clock_value.store(-1);
    exit_hook.store(nullptr);
    // The script is already empty here, so a box released by this store answers none unless new
    // answers arrive first.
    hold_boxes.store(false);
    fail_change_directory.store(false);
}

void fake_platform::script_answers(std::vector<box_answer> a) {
    std::lock_guard<std::mutex> g(lock);
    answers.assign(a.begin(), a.end());
}

std::vector<recorded_box> fake_platform::boxes() const {
    // The copy is made under the lock, so the caller can walk it while other threads record boxes.
    std::lock_guard<std::mutex> g(lock);
    return recorded;
}

void fake_platform::clear_boxes() {
    std::lock_guard<std::mutex> g(lock);
    recorded.clear();
}

void fake_platform::set_key_state(const key_state_reading& k) {
    std::lock_guard<std::mutex> g(lock);
    keys = k;
}

void fake_platform::set_executable_path(std::string p) {
    std::lock_guard<std::mutex> g(lock);
    exe_path = std::move(p);
}

std::string fake_platform::last_directory() const {
    std::lock_guard<std::mutex> g(lock);
    return directory;
}

fake_platform& install_fake_platform() {
    // Built on the first call; later calls install the same object again with its state kept.
    static fake_platform instance;
    install_platform(&instance);
    install_front_end(&instance);
    return instance;
}
