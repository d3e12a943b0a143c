// The browser's services behind platform.h, for the web build (Emscripten
// with threads on shared memory): each thread is a Web Worker, the clock is
// the page's monotonic clock, a wait on a word is a wait on the shared
// memory's atomics, and ending the process ends the program's runtime (its
// workers stop; the page that showed it stays).
//
// There is no executable file and no directory to enter in a browser: the
// executable's path is empty and changing the directory fails, which
// start-up ignores.
#pragma once

#include "platform/platform.h"

class web_platform : public platform_services {
  public:
    void start_thread(void (*body)()) override;
    void sleep_ms(int ms) override;
    int64_t monotonic_ms() override;
    // The browser has no box of its own that a worker could show: the
    // page's front end shows them.
    bool show_box(const char*, const char*, box_buttons, box_answer*) override { return false; }
    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) override;
    void wake_word(std::atomic<uint32_t>& word) override;
    std::string executable_path() override { return {}; }
    int change_directory(const char* path) override;
    [[noreturn]] void exit_process(int code) override;
};

// Installs services (a web_platform, or one built on it) as the process's
// platform. First thing in main.
void install_web_platform(web_platform* services);
