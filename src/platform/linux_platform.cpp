#include "platform/linux_platform.h"
#include "platform/linux_box_server.h"
#include "platform/linux_futex.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Taken while the process's static objects are built, which is as close to
// the process start as a program can read the clock.
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

class linux_platform final : public platform_services {
  public:
    void start_thread(void (*body)()) override { std::thread(body).detach(); }

    void sleep_ms(int ms) override {
        if (ms <= 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    int64_t monotonic_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - process_start)
            .count();
    }

    bool show_box(const char* title, const char* text, box_buttons buttons,
                  box_answer* answer) override {
        const bool yes_no = buttons == box_buttons::yes_no;
        int pressed = -1;
        if (!box_server_show(title, text, yes_no, &pressed))
            pressed = show_sdl_box(title, text, yes_no);
        switch (pressed) {
        case 1: *answer = box_answer::ok; return true;
        case 2: *answer = box_answer::yes; return true;
        case 3: *answer = box_answer::no; return true;
        case 0: *answer = box_answer::none; return true; // closed without an answer
        default: return false;                           // no display, or no answer
        }
    }

    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) override {
        futex_wait_word(word, seen, timeout_ms);
    }

    void wake_word(std::atomic<uint32_t>& word) override { futex_wake_word(word); }

    std::string executable_path() override {
        // The path buffer is allocated once for the process, 65,536 bytes
        // (static storage: nothing to destroy at exit).
        static char buffer[65536];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) return {};
        return std::string(buffer, static_cast<size_t>(n));
    }

    int change_directory(const char* path) override { return chdir(path); }

    [[noreturn]] void exit_process(int code) override {
        platform_prepare_exit(code);
        std::exit(code);
    }
};

} // namespace

void install_linux_platform() {
    // Built in storage that is never destroyed: the service threads and a
    // box still call in while exit processing runs, after any static
    // destructor would have run.
    alignas(linux_platform) static unsigned char storage[sizeof(linux_platform)];
    static linux_platform* const instance = new (storage) linux_platform;
    install_platform(instance);
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, the lower ones being open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
