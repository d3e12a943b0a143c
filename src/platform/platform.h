// The operating-system services the runtime relies on, and nothing more.
//
// The runtime calls the free functions below; they forward to the installed
// platform_services. The program installs the Linux implementation
// (linux_platform.h) first thing in main; tests install the fake
// (fake_platform.h). No X11, GL or SDL type appears here.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

enum class box_buttons { ok, yes_no };
// none: the box could not be shown, or was closed without a button.
enum class box_answer { none, ok, yes, no };

// One reading of the lock toggles and the six modifier keys, like a set of
// GetKeyState calls. Without a display everything reads as up and off.
struct key_state_reading {
    bool caps_lock = false, num_lock = false, scroll_lock = false;
    bool left_shift = false, right_shift = false;
    bool left_ctrl = false, right_ctrl = false;
    bool left_alt = false, right_alt = false;
};

class platform_services {
  public:
    virtual ~platform_services() = default;
    // Starts body on a new detached thread.
    virtual void start_thread(void (*body)()) = 0;
    // Waits ms milliseconds; 0 only yields.
    virtual void sleep_ms(int ms) = 0;
    // Milliseconds of a monotonic clock since the process started.
    virtual int64_t clock_ms() = 0;
    // A modal box with no owner window. Callable from any thread.
    virtual box_answer message_box(const char* title, const char* text, box_buttons buttons) = 0;
    // Only one thread (the runtime main-loop thread, or start-up before it runs) asks.
    virtual key_state_reading read_key_state() = 0;
    // Only the three lock toggles (the modifier fields read as up), for a
    // caller that polls them often: a platform may read them more cheaply
    // than the whole key state. Same thread rule as read_key_state.
    virtual key_state_reading read_lock_toggles() {
        key_state_reading all = read_key_state();
        key_state_reading locks;
        locks.caps_lock = all.caps_lock;
        locks.num_lock = all.num_lock;
        locks.scroll_lock = all.scroll_lock;
        return locks;
    }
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
    // Asks the main thread's window loop, asleep until its next event, to
    // run the display callback soon: to present a new frame, to answer a
    // park request, or to read the window side's own input connection. Any
    // thread; a platform without a way to wake the loop does nothing.
    virtual void wake_window() {}
    // A new frame was published: present it now. Runtime main-loop thread.
    virtual void frame_published() { wake_window(); }
    // True when the window side's own input connection (see
    // platform_set_window_input_fd) holds events the main thread has not
    // read yet. Cheap, never blocks; any thread.
    virtual bool window_input_waiting() { return false; }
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
inline box_answer platform_message_box(const char* title, const char* text, box_buttons b) {
    return platform().message_box(title, text, b);
}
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
// main thread is inside FreeGLUT, GL or Xlib at that moment the process
// crashes or hangs. So an exit from another thread, once the window is open,
// first parks the main thread at a safe point.
//
// The window code marks the main thread and, once its callbacks are
// registered and the event loop is about to run, says the window is open.
// From the moment it says the window is starting (before glutInit) until it
// is open, the main thread is inside FreeGLUT, GL and Xlib with no safe point
// to answer at: an exit from another thread then waits for the window to
// open (at most window_start_timeout_ms) and parks the main thread as usual.
void platform_set_main_thread();
// True on the thread marked by platform_set_main_thread.
bool platform_on_main_thread();
void platform_set_window_starting();
void platform_set_window_open(bool open);
// The window's X id once it exists (0 before): wake_window sends it an event.
void platform_set_window_id(unsigned long window);
unsigned long platform_window_id();
// The file descriptor of the window side's own input connection, once it is
// open (-1 before): window_input_waiting looks at it.
void platform_set_window_input_fd(int fd);
int platform_window_input_fd();
constexpr int window_start_timeout_ms = 10000;
// Called first thing by the window's display callback: when another thread
// is ending the process, the main thread answers the request and sleeps here
// for good, outside FreeGLUT, GL and Xlib. The exiting thread wakes the
// window loop (wake_window) so that the callback runs at once. Does nothing
// on any other thread.
void platform_main_thread_safe_point();
// For exit_process implementations: makes the caller the only thread that
// runs exit processing (any later caller sleeps for good) and, when needed,
// parks the main thread. If the main thread does not park within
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
