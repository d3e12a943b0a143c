// The operating-system services the runtime relies on, and nothing more.
//
// The runtime calls the free functions below; they forward to the installed
// platform_services. The program installs the Linux implementation
// (linux_platform.h) first thing in main; tests install the fake
// (fake_platform.h). No X11, GL or SDL type appears here.
#pragma once

#include "platform/message_box.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

class platform_services {
  public:
    virtual ~platform_services() = default;
    // Starts body on a new detached thread.
    virtual void start_thread(void (*body)()) = 0;
    // Waits ms milliseconds; 0 only yields.
    virtual void sleep_ms(int ms) = 0;
    // Milliseconds of a monotonic clock since the process started.
    virtual int64_t monotonic_ms() = 0;
    // The operating system's own modal box, with no owner window: true with
    // the answer in *answer once it was shown (none: closed without a
    // button), false when it could not be shown at all. Callable from any
    // thread.
    virtual bool show_box(const char* title, const char* text, box_buttons buttons,
                          box_answer* answer) = 0;
    // Waiting for another thread without polling. The waiter reads word,
    // checks what it waits for and, when that has not happened yet, calls
    // wait_on_word with the value it read. The call returns once word holds
    // another value (the other thread changed it, then called wake_word),
    // after timeout_ms, or now and then for no reason; the caller checks
    // again either way. Any thread. A platform without such a wait sleeps
    // out the timeout: the waiter then polls.
    virtual void wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) {
        if (word.load(std::memory_order_acquire) == seen) sleep_ms(timeout_ms);
    }
    virtual void wake_word(std::atomic<uint32_t>& word) { (void)word; }
    // Full path of the running executable; empty when unknown.
    virtual std::string executable_path() = 0;
    // Returns 0 on success.
    virtual int change_directory(const char* path) = 0;
    // Ends the process with code, running exit processing. From a thread other
    // than the main thread it first parks the main thread at a safe point.
    [[noreturn]] virtual void exit_process(int code) = 0;
};

// While a thread waits for the answer of a message box, the platform calls
// the box-wait hook on that thread every few milliseconds (where it can: a
// box shown without the box server cannot). The hook may end the wait for
// good by not returning: the runtime uses it to act on a request to end the
// process that comes while one of its threads is held in a box. Set once,
// before any box.
void platform_set_box_wait_hook(void (*hook)());
// For message_box implementations: calls the hook, if one is set.
void platform_box_waiting();

// The installed services; the program and every test install one before use.
platform_services& platform();
void install_platform(platform_services* services);

inline void platform_start_thread(void (*body)()) {
    platform().start_thread(body);
}
inline void platform_sleep(int ms) {
    platform().sleep_ms(ms);
}
// The operating system's box; when it cannot be shown, the text goes to
// stderr, where someone may still see it, and the answer is none.
box_answer platform_message_box(const char* title, const char* text, box_buttons b);
// What platform_message_box does with a box that could not be shown.
box_answer platform_box_not_shown(const char* title, const char* text);
[[noreturn]] inline void platform_exit(int code) {
    platform().exit_process(code);
    std::abort(); // not reached: exit_process does not return
}

// How take_file_first_line went.
enum class first_line_result {
    missing,     // no such file, or it could not be opened (a link among them)
    not_regular, // a directory, FIFO, device or socket: not read, not deleted
    too_long,    // no line end within the bound: not a file of this kind
    taken,       // the first line read, the file deleted
};
// Reads the first line (without its line feed) of the file `name` and
// deletes the file, safely against whatever else may carry that name: the
// name is opened without blocking and without following a link; only a
// regular file (as the opened descriptor says) is read, and of it only up to
// max_line bytes; the name is removed only while it still names that same
// file. Any thread; nothing here blocks on the file's kind or size.
first_line_result take_file_first_line(const char* name, size_t max_line, std::string* line);

// The directory part of an executable path on Linux: the text before the last
// '/' (/opt/vorendil/vorendil -> /opt/vorendil; /vorendil -> /). '\\' and ':'
// are ordinary characters in a Linux file name. Without a '/' the text stays
// whole (the change of directory then fails and is ignored).
std::string executable_directory(const std::string& path);
// The same cut on Windows, where the program was first written: at the last
// '\\', '/' or ':' scanning backwards; after a colon the colon stays
// (C:prog.exe -> C:), a slash is removed (C:\dir\prog.exe -> C:\dir); without a
// separator the text stays whole. Kept with its tests for the record.
std::string executable_directory_windows(const std::string& path);

// Ending the process from any thread. The main thread runs FreeGLUT, whose
// atexit handler destroys the window on whichever thread calls exit; if the
// main thread is inside the window toolkit or its display library at that moment the process
// crashes or hangs. So an exit from another thread, once the window is open,
// first parks the main thread at a safe point.
//
// The window code marks the main thread and, once its callbacks are
// registered and the event loop is about to run, says the window is open.
// From the moment it says the window is starting (before glutInit) until it
// is open, the main thread is inside the window toolkit and its display library with no safe point
// to answer at: an exit from another thread then waits for the window to
// open (at most window_start_timeout_ms) and parks the main thread as usual.
void platform_set_main_thread();
// True on the thread marked by platform_set_main_thread.
bool platform_on_main_thread();
void platform_set_window_starting();
void platform_set_window_open(bool open);
constexpr int window_start_timeout_ms = 10000;
// Called first thing by the window's display callback: when another thread
// is ending the process, the main thread answers the request and sleeps here
// for good, outside the window toolkit and its display library. The exiting thread wakes the
// front end's loop (front_end::wake) so that the callback runs at once. Does nothing
// on any other thread.
void platform_main_thread_safe_point();
// For the main thread while it waits, outside the window toolkit and its
// display library, for another thread of the start-up: when some thread is
// ending the process, the main thread parks here for good, which lets that
// exit go on at once (before the window is open it would otherwise wait for
// the window). Does nothing on any other thread.
void platform_main_thread_waiting();
// For exit_process implementations: makes the caller the only thread that
// runs exit processing (any later caller sleeps for good), lets the front
// end restore what it changed (front_end::before_exit, once) and, when
// needed, parks the main thread. If the main thread does not park within
// park_timeout_ms (or a window being started does not open in time), the
// process ends with _exit(code) instead: the exit code is kept, though exit
// processing is skipped, rather than risk a crash.
void platform_prepare_exit(int code);
// Ends the process at once with code, after the same exit claim as
// platform_prepare_exit (a later caller sleeps for good), writing line (one
// line with its '\n', or null) to stderr first. Exit processing is skipped:
// for a lost display connection every handler that would run talks to the
// display that is gone. Any thread.
[[noreturn]] void platform_end_now(int code, const char* line);
// Makes the caller the thread that ends the process, as the two calls above
// do first (a later caller sleeps for good), without ending it yet: for an
// ending that has something to say or show before it exits. Its own later
// platform_exit or platform_end_now then ends the process at once with code,
// writing no line: whatever the caller meant to say it has said.
void platform_claim_end(int code);
// The code of the exit claimed through platform_prepare_exit, or -1 when the
// process is ending some other way (a library calling exit itself).
int platform_claimed_exit_code();
constexpr int park_timeout_ms = 1000;
