#include "platform/platform.h"
#include "platform/front_end.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Installed before the threads start; tests reinstall between cases.
std::atomic<platform_services*> installed{nullptr};
} // namespace

platform_services& platform() {
    platform_services* p = installed.load(std::memory_order_acquire);
    if (!p) {
        std::fputs("vorendil: no platform installed\n", stderr);
        std::abort();
    }
    return *p;
}

void install_platform(platform_services* services) {
    installed.store(services, std::memory_order_release);
}

namespace {
std::atomic<void (*)()> box_wait_hook{nullptr};
} // namespace

void platform_set_box_wait_hook(void (*hook)()) {
    box_wait_hook.store(hook, std::memory_order_release);
}

void platform_box_waiting() {
    if (auto hook = box_wait_hook.load(std::memory_order_acquire)) hook();
}

box_answer platform_box_not_shown(const char* title, const char* text) {
    std::fprintf(stderr, "%s\n%s\n", title ? title : "", text ? text : "");
    return box_answer::none;
}

box_answer platform_message_box(const char* title, const char* text, box_buttons b) {
    box_answer answer = box_answer::none;
    if (platform().show_box(title, text, b, &answer)) return answer;
    return platform_box_not_shown(title, text);
}

box_answer front_end::message_box(const char* title, const char* text, box_buttons buttons) {
    return platform_message_box(title, text, buttons);
}

first_line_result take_file_first_line(const char* name, size_t max_line, std::string* line) {
    line->clear();
    // O_NONBLOCK: a FIFO's open would otherwise wait for a writer for good.
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return first_line_result::missing;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return first_line_result::not_regular;
    }
    char buffer[512];
    bool ended = false;
    while (!ended && line->size() <= max_line) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true; // the file ends within its first line
            break;
        }
        const char* end =
            static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        line->append(buffer, end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n));
        ended = end != nullptr;
    }
    if (line->size() > max_line) {
        ::close(fd);
        line->clear();
        return first_line_result::too_long;
    }
    // Removed only while the name still names the file that was read: never
    // another file put in its place meanwhile (unlink itself never follows a
    // link and never removes a directory).
    struct stat named {};
    if (::fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlink(name);
    ::close(fd);
    return first_line_result::taken;
}

std::string executable_directory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string executable_directory_windows(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == ':') return path.substr(0, i + 1);
        if (c == '\\' || c == '/') return path.substr(0, i);
    }
    return path;
}

namespace {

// The main thread's parking for an exit from another thread: requested by the
// exiting thread, then parked by the main thread at a safe point.
enum park_state : int32_t { not_parking = 0, park_requested = 1, parked = 2 };
std::atomic<int32_t> park_word{not_parking};
std::atomic<std::thread::id> main_thread{};
std::atomic<bool> window_starting{false};
std::atomic<bool> window_open{false};
std::atomic<bool> exit_claimed{false};

[[noreturn]] void sleep_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool on_main_thread() {
    return main_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

} // namespace

void platform_set_main_thread() {
    main_thread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool platform_on_main_thread() {
    return on_main_thread();
}

void platform_set_window_starting() {
    window_starting.store(true, std::memory_order_release);
}

void platform_set_window_open(bool open) {
    window_open.store(open, std::memory_order_release);
}

void platform_main_thread_safe_point() {
    if (park_word.load(std::memory_order_acquire) != park_requested || !on_main_thread()) return;
    park_word.store(parked, std::memory_order_release);
    sleep_for_good();
}

void platform_main_thread_waiting() {
    if (!on_main_thread()) return;
    if (exit_claimed.load(std::memory_order_acquire)) {
        park_word.store(parked, std::memory_order_release);
        sleep_for_good();
    }
    platform_main_thread_safe_point();
}

namespace {
// The code the runtime ends with, once a thread has claimed the exit; -1
// while no exit went through platform_exit (a window library may still call
// exit itself, with its own code).
std::atomic<int> claimed_exit_code{-1};
} // namespace

int platform_claimed_exit_code() {
    return claimed_exit_code.load(std::memory_order_acquire);
}

namespace {
// The thread that claimed the exit (valid once exit_claimed is set).
std::atomic<std::thread::id> exit_claimer{};

// Makes the caller the thread that ends the process. A later caller sleeps
// for good, except the claimer itself (reached again from inside its own exit
// processing), which ends the process at once with the claimed code.
void claim_exit(int code) {
    if (exit_claimed.exchange(true, std::memory_order_acq_rel)) {
        if (exit_claimer.load(std::memory_order_acquire) == std::this_thread::get_id()) {
            std::fflush(nullptr);
            std::_Exit(claimed_exit_code.load(std::memory_order_acquire));
        }
        // Another thread is already ending the process. A main thread held
        // here is as safe as at its safe point, so it answers a park request.
        if (on_main_thread()) park_word.store(parked, std::memory_order_release);
        sleep_for_good();
    }
    claimed_exit_code.store(code, std::memory_order_release);
    exit_claimer.store(std::this_thread::get_id(), std::memory_order_release);
}
} // namespace

void platform_claim_end(int code) {
    claim_exit(code);
}

void platform_end_now(int code, const char* line) {
    claim_exit(code);
    if (line) {
        // write(2) rather than stdio: another thread may hold stderr's lock
        // for good (parked while it was writing).
        size_t left = std::strlen(line);
        while (left > 0) {
            ssize_t n = ::write(2, line, left);
            if (n <= 0) break;
            line += n;
            left -= static_cast<size_t>(n);
        }
    }
    std::_Exit(code);
}

void platform_prepare_exit(int code) {
    claim_exit(code);
    current_front_end().before_exit(code);
    if (on_main_thread()) return;
    if (!window_open.load(std::memory_order_acquire)) {
        if (!window_starting.load(std::memory_order_acquire)) return;
        // Exit processing now would take the window and the display away
        // from under the start-up (FreeGLUT's handler destroys the window,
        // closing a display detaches extension data another connection is
        // using): wait for the event loop, whose display callback has the
        // safe point.
        // A main thread that ends the process itself meanwhile parks in
        // here as a second caller, which serves as well.
        for (int waited = 0; !window_open.load(std::memory_order_acquire); ++waited) {
            if (park_word.load(std::memory_order_acquire) == parked) return;
            if (waited >= window_start_timeout_ms) {
                std::fflush(nullptr);
                std::_Exit(code);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    park_word.store(park_requested, std::memory_order_release);
    // The main thread sleeps in the front end's loop until an event comes.
    current_front_end().wake();
    for (int waited = 0; park_word.load(std::memory_order_acquire) != parked; ++waited) {
        // A wake can be lost with the event that carried it: ask again now
        // and then.
        if (waited % 50 == 49) current_front_end().wake();
        if (waited >= park_timeout_ms) {
            std::fflush(nullptr);
            std::_Exit(code);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
