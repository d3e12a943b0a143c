/*
 * Runs a program on a private Xvfb server, sends it keys and clicks, and reads its window back as
 * text. A session owns the parts: the server, a client connection for the tests, an optional
 * window manager and the program, whose window is found by title and owning process. Captured
 * pixels are cut into 8x16 cells and matched against the font's glyphs, so tests can wait for
 * text. Waiting is done by polling a steady clock, with many limits stretched by the machine's
 * load. start_server must come before start_window_manager and launch, which use its display name.
 */
#include "harness.h"
#include "machine_load.h"
#include "png_writer.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

// A steady clock does not jump when the system time is set, so deadlines hold; its values mean
// something only as differences.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Unset and empty both give the fallback. Text that is not a number gives 0, as atoi does.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return std::atoi(v);
}

#ifndef VORENDIL_E2E_TIME_SCALE
// This and the next three are build-time defaults; the environment variable of the same name, when
// not empty, goes before them.
#define VORENDIL_E2E_TIME_SCALE 1
#endif
#ifndef VORENDIL_E2E_REPEAT
#define VORENDIL_E2E_REPEAT 20
#endif
#ifndef VORENDIL_E2E_PROGRAM
#define VORENDIL_E2E_PROGRAM ""
#endif
#ifndef VORENDIL_E2E_STANDIN
#define VORENDIL_E2E_STANDIN ""
#endif

double load_scale() {
    // On a machine busy with other tests every wait takes longer in
    // proportion.
    return test_load::per_processor();
}

// The factor is raised to at least 1 before the load is multiplied in: a setting of 2 under a load
// of 1.5 gives 3, and 0.5 or text that is no number counts as 1.
double time_scale() {
    const char* v = std::getenv("VORENDIL_E2E_TIME_SCALE");
    double s = v && *v ? std::atof(v) : VORENDIL_E2E_TIME_SCALE;
    if (s < 1.0) s = 1.0;
    return s * load_scale();
}

// The fraction is cut off: 5 ms at a factor of 1.5 gives 7.
int scaled(int ms) {
    return static_cast<int>(ms * time_scale());
}

// At least 1, so that a setting of 0 cannot turn a repeated test into one that checks nothing.
int repetitions() {
    return std::max(1, env_int("VORENDIL_E2E_REPEAT", VORENDIL_E2E_REPEAT));
}

// May be empty when neither the environment nor the build names a program; launch reports that as
// an error.
std::string program_path() {
    const char* v = std::getenv("VORENDIL_E2E_PROGRAM");
    return v && *v ? v : VORENDIL_E2E_PROGRAM;
}

std::string standin_path() {
    const char* v = std::getenv("VORENDIL_E2E_STANDIN");
    return v && *v ? v : VORENDIL_E2E_STANDIN;
}

namespace {

// Returns an empty string on failure, which callers test for. The name goes into a vector with its
// own NUL because mkdtemp replaces the X's in place.
std::string make_temp_dir(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

// Deletes nothing unless the path contains "/tmp", a guard for a recursive delete. A directory
// made under a TMPDIR elsewhere therefore stays.
void remove_tree(const std::string& dir) {
    if (dir.empty() || dir.find("/tmp") == std::string::npos) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

// Reads to the end of the stream without asking for the size first, since files under /proc report
// a size of 0. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// In a forked child before exec: die with the test process, whatever ends
// it (a failed assertion, an exception, a CTest timeout's SIGKILL), so no
// Xvfb or program is left running. The parent may already have died between
// fork and prctl; then nobody would send the signal.
void die_with_parent(pid_t parent) {
    // The setting survives exec, so it also holds for the program that replaces this child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
}

// Errors of requests on windows that have just gone away are expected (the
// program ends while the test polls it); they must not end the test.
int last_x_error = 0;
// Xlib's own handler would end the process. Callers that need the outcome set last_x_error to 0,
// make a request that waits for a reply, and look at it afterwards. The handler is one per
// process, as is the variable.
int quiet_error_handler(Display*, XErrorEvent* e) {
    last_x_error = e->error_code;
    return 0;
}

} // namespace

// ---------------------------------------------------------------- Xvfb

xvfb_server::~xvfb_server() {
    if (held_name_ >= 0) close(held_name_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Up to 200 looks 10 ms apart give the server about 2 s to end by itself before SIGKILL.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            sleep_ms(10);
        }
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

namespace {

// A display's name is its local socket's: X servers find a free display
// number by binding the abstract socket "/tmp/.X11-unix/X<n>", which the
// kernel frees as the server dies. Bound by this process (without
// listening), the name stays taken, and a client's connection to it is
// refused as by a dead server.
int bind_display_socket(const std::string& display_name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + display_name.substr(1);
    // A first byte of 0 in sun_path marks an abstract name, so the text starts at index 1.
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // Every byte counted here belongs to an abstract name, so the length must be exact. For ":99"
    // the text has 18 bytes, which with the leading NUL and the 2-byte family makes 21.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    // close may change errno, and the callers tell a taken name from other failures by it.
    const int bind_error = errno;
    close(fd);
    errno = bind_error;
    return -1;
}

} // namespace

// Finds out by binding the name for a moment. Failures other than an address in use do not count
// as taken.
bool xvfb_server::display_name_taken(const std::string& display_name) {
    const int fd = bind_display_socket(display_name);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EADDRINUSE;
}

void xvfb_server::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The name is taken over the moment the kernel frees it, before another
    // server starting meanwhile can: a client of this one still on its way
    // (a program killed at its start) would connect to that server and run
    // there instead of finding its display gone.
    int status = 0;
    bool reaped = false;
    for (;;) {
        // Tried again until it succeeds, fails for another reason, or is still refused after the
        // server was reaped. In that last case somebody else holds the name and waiting longer
        // would not help.
        held_name_ = bind_display_socket(name_);
        if (held_name_ >= 0 || errno != EADDRINUSE || reaped) break;
        reaped = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!reaped) std::this_thread::yield();
    }
    // The bind can succeed before the server has been reaped; this wait then keeps it from staying
    // a zombie.
    if (!reaped) waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a process id that the system may have given to another
    // process.
    pid_ = -1;
}

// With -displayfd the server picks a free display number itself and writes it, with a line end, to
// the pipe once it takes connections. So no number has to be chosen here, and servers started side
// by side do not collide.
bool xvfb_server::start(int width, int height, std::string* error, bool with_gl, bool resets,
                        const std::vector<std::string>& extra_args) {
    // Gives back the name held since kill_now, so that the new server may use that number again.
    if (held_name_ >= 0) close(held_name_);
    held_name_ = -1;
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        die_with_parent(parent);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The pipe's write end stays open over exec, as pipe sets no close-on-exec flag; the
        // server is told its number.
        std::string fd = std::to_string(fds[1]);
        std::vector<const char*> argv = {"Xvfb", "-displayfd",     fd.c_str(),  "-screen",
                                         "0",    geometry.c_str(), "-nolisten", "tcp"};
        // An X server resets when its last client leaves, which drops properties set on the root
        // window. This option turns that off.
        if (!resets) argv.push_back("-noreset");
        if (!with_gl) {
            argv.push_back("-extension");
            argv.push_back("GLX");
        }
        for (const auto& a : extra_args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execvp("Xvfb", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // The parent's copy of the write end must go: while it is open, a server that dies early would
    // not show as end of file on the read end.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        *error = "fork failed";
        return false;
    }
    std::string number;
    char c;
    int64_t deadline = now_ms() + scaled(20000);
    // Non-blocking, so the loop comes back to its deadline when the server says nothing.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (now_ms() < deadline) {
        ssize_t n = read(fds[0], &c, 1);
        if (n == 1) {
            // The line end marks the number as complete: the bytes "1", "2" and a line end give
            // display ":12".
            if (c == '\n') break;
            number += c;
            continue;
        }
        // End of file: the server closed the pipe or ended. A negative result falls through to the
        // short sleep and another try.
        if (n == 0) break;
        sleep_ms(5);
    }
    close(fds[0]);
    // pid_ stays set here, so the destructor still ends a server that was merely too slow.
    if (number.empty()) {
        *error = "Xvfb did not report a display";
        return false;
    }
    name_ = ":" + number;
    return true;
}

// ---------------------------------------------------------------- child

child_process::~child_process() {
    // The program goes first, so that it no longer writes into the directory being deleted.
    kill_now();
    remove_tree(dir_);
}

// The signal goes to the group, for processes the program forked, and to the program itself in
// case the group does not exist. Waiting reaps it and stores how it ended. exited_ is set even if
// the wait fails, so the process id is not signalled again.
void child_process::kill_now() {
    if (pid_ > 0 && !exited_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) record_exit(status);
        exited_ = true;
    }
}

// Fills either the exit code or the signal and leaves the other as it was. The time is when the
// end was noticed, which can be later than the end itself.
void child_process::record_exit(int status) {
    exited_ = true;
    exit_seen_ms_ = now_ms();
    if (WIFEXITED(status))
        exit_code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        term_signal_ = WTERMSIG(status);
}

// Returns true as soon as the fork worked. A program that cannot be executed shows up later, as an
// exit with code 127. Output goes to files in the process's own directory, so a full pipe cannot
// block it and the text can be read after its end.
bool child_process::start(const std::string& path, const std::vector<std::string>& args,
                          const std::string& display, std::string* error,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const launch_options& options) {
    dir_ = make_temp_dir("vorendil-e2e-");
    if (dir_.empty()) {
        *error = "no temporary directory";
        return false;
    }
    std::string cache = dir_ + "/mesa-cache";
    mkdir(cache.c_str(), 0700);
    std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        die_with_parent(parent);
        // A group of its own, so that ending it also ends any process it
        // forked (a message box's child).
        setpgid(0, 0);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Closed after the redirection, so the program starts with descriptors 0, 1 and 2 free and
        // its next opened files get those numbers.
        if (options.close_standard_streams) {
            close(0);
            close(1);
            close(2);
        }
        // Nothing but the standard descriptors goes to the program.
        close(o);
        close(e);
        close(devnull);
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // One rasterizer thread: llvmpipe otherwise starts one per processor,
        // and a frame is done only when the last of them has run, which on a
        // machine busy with other work can take a second; a real GPU does
        // not wait for the processors. A setting of the caller's is kept.
        setenv("LP_NUM_THREADS", "1", 0);
        setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        // Where i3 puts its socket, which it leaves behind when killed.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        // Set after the defaults above, so a caller's pair can replace any of them.
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
#ifdef VORENDIL_E2E_TSAN_SUPPRESSIONS
        {
            // Read after the caller's pairs are in place, so options from there or from the test's
            // own environment are kept, with the suppressions added after a blank.
            const char* old = std::getenv("TSAN_OPTIONS");
            std::string tsan_options = old ? std::string(old) + " " : std::string();
            tsan_options += "suppressions=" VORENDIL_E2E_TSAN_SUPPRESSIONS;
            setenv("TSAN_OPTIONS", tsan_options.c_str(), 1);
        }
#endif
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (pid_ < 0) {
        *error = "fork failed";
        return false;
    }
    setpgid(pid_, pid_); // as the child does: whichever runs first
    return true;
}

// Reaps the process when it has ended, so this is where the exit code and signal normally get
// filled in. After that it answers from exited_ without another wait.
bool child_process::running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    // Taken before the wait, so a process found alive was alive at this time. The end then lies
    // between alive_seen_ms_ and exit_seen_ms_.
    const int64_t looked = now_ms();
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        record_exit(status);
        return false;
    }
    alive_seen_ms_ = looked;
    return true;
}

// The process is looked at before the deadline, so a limit of 0 still makes one check.
bool child_process::wait_exit(int ms) {
    int64_t deadline = now_ms() + ms;
    while (running()) {
        if (now_ms() >= deadline) return false;
        sleep_ms(2);
    }
    return true;
}

// Tells whether the process is on its way out, which can be so before waitpid reports it. Nothing
// is reaped or stored. A stat file that is gone or cut short counts as ending.
bool child_process::ending() const {
    if (pid_ <= 0 || exited_) return true;
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The fields after the name in parentheses: the state, then four
    // numbers, then the flags word (field 9).
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return true;
    const char state = stat[name_end + 2];
    // Z is a zombie; X and x are dead.
    if (state == 'Z' || state == 'X' || state == 'x') return true;
    size_t at = name_end + 2;
    // Starts on the state, field 3, and moves to the next blank six times, which ends on the blank
    // before field 9.
    for (int field = 3; field < 9 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
    if (at == std::string::npos) return true;
    constexpr unsigned long exiting_flag = 0x4; // PF_EXITING
    return (std::strtoul(stat.c_str() + at + 1, nullptr, 10) & exiting_flag) != 0;
}

// Notes how long each thread has been runnable without getting a processor, the second number of
// its schedstat. A thread that has ended keeps its last reading, so calls have to be repeated
// while the process runs.
void processor_waits::look(pid_t pid) {
    if (pid <= 0) return;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        unsigned long long on_cpu = 0, waiting = 0;
        if (std::sscanf(read_file(t.path().string() + "/schedstat").c_str(), "%llu %llu", &on_cpu,
                        &waiting) != 2)
            continue;
        const long long ns = static_cast<long long>(waiting);
        // A new thread gets the same figure as first and latest value, so it adds nothing until a
        // later look. Readings of 5 ms and then 12 ms count as 7 ms.
        auto [at, fresh] = threads_.try_emplace(std::atol(t.path().filename().c_str()), ns, ns);
        if (!fresh) at->second.second = ns;
    }
}

// Returns -1 when no thread was ever read, to tell that from a measured 0. The sum goes over the
// threads, so it can be more than the time that passed.
int64_t processor_waits::total_ms() const {
    if (threads_.empty()) return -1;
    long long ns = 0;
    for (const auto& t : threads_) ns += t.second.second - t.second.first;
    return ns / 1000000;
}

// Text for failure messages. wchan names the kernel function a thread sleeps in, which helps to
// see what a hanging program waits for. A thread that ends during the walk shows "?" as its state.
std::string child_process::state_report() {
    std::string r;
    if (!running()) {
        r = "ended: exit code " + std::to_string(exit_code_) + ", signal " +
            std::to_string(term_signal_) + "\n";
    } else {
        r = "running; threads (name, state, waiting in):\n";
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::error_code ec;
        for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
            const std::string dir = t.path().string();
            std::string name = read_file(dir + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            const std::string stat = read_file(dir + "/stat");
            const size_t name_end = stat.rfind(')');
            const char state = name_end != std::string::npos && name_end + 2 < stat.size()
                                   ? stat[name_end + 2]
                                   : '?';
            r += "  " + t.path().filename().string() + " " + name + " " + state + " " +
                 read_file(dir + "/wchan") + "\n";
        }
    }
    return r + "stderr:\n" + error_output();
}

// The resident size from the VmRSS line, in KiB; the number starts after the 6 characters of
// "VmRSS:". Returns -1 when the process has ended or the line is absent.
long child_process::resident_kib() const {
    if (pid_ <= 0 || exited_) return -1;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::string child_process::error_output() const {
    return read_file(dir_ + "/stderr");
}
std::string child_process::standard_output() const {
    return read_file(dir_ + "/stdout");
}

// ---------------------------------------------------------------- X client

x_client::~x_client() {
    close();
}

// Clearing the pointer makes a second call do nothing, which the destructor relies on after an
// earlier close.
void x_client::close() {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
}

// Keeps trying until the deadline, since a server may refuse connections at first. The error
// handler it installs holds for all connections of the process. A server without the XTest
// extension is refused, as keys and clicks are sent through it.
bool x_client::open(const std::string& display) {
    XSetErrorHandler(quiet_error_handler);
    int64_t deadline = now_ms() + scaled(10000);
    while (!dpy_ && now_ms() < deadline) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) sleep_ms(20);
    }
    if (!dpy_) return false;
    int ev, er, maj, min;
    if (!XTestQueryExtension(dpy_, &ev, &er, &maj, &min)) return false;
    return true;
}

XID_t x_client::root() const {
    return DefaultRootWindow(dpy_);
}
int x_client::screen_width() const {
    return DisplayWidth(dpy_, DefaultScreen(dpy_));
}
int x_client::screen_height() const {
    return DisplayHeight(dpy_, DefaultScreen(dpy_));
}

namespace {

// Prefers the UTF-8 title of _NET_WM_NAME and falls back to the older WM_NAME. The length of 1024
// is in 32-bit units, so up to 4096 bytes are read.
std::string window_title(Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
        // A property of another type is not used as a title, but its data still has to be freed.
        if (type == utf8) title.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

} // namespace

// A window that has gone gives the default result, without the exists flag. The position is that
// of the window's own corner on the root window, so it also holds when a window manager has put
// the window inside a frame.
window_geometry x_client::geometry(XID_t w) {
    window_geometry g;
    XWindowAttributes a;
    last_x_error = 0;
    if (!XGetWindowAttributes(dpy_, w, &a) || last_x_error) return g;
    g.exists = true;
    g.viewable = a.map_state == IsViewable;
    g.width = a.width;
    g.height = a.height;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &g.x, &g.y, &child);
    return g;
}

// Lists the direct children of the root window, in stacking order from the bottom up. Under a
// window manager that uses frames these are the frames, not the programs' windows inside them.
std::vector<top_window> x_client::top_windows() {
    std::vector<top_window> out;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        top_window t;
        t.id = children[i];
        t.title = window_title(dpy_, children[i]);
        t.geometry = geometry(children[i]);
        out.push_back(t);
    }
    if (children) XFree(children);
    return out;
}

// Asks the X server which process owns the window's connection, so the program need not set any
// property for it. Returns 0 when the server cannot tell.
pid_t x_client::window_pid(XID_t w) {
    XResClientIdSpec client_id;
    client_id.client = w;
    client_id.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* values = nullptr;
    pid_t pid = 0;
    if (XResQueryClientIds(dpy_, 1, &client_id, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
                pid = XResGetClientPid(&values[i]);
        }
        XResClientIdsDestroy(count, values);
    }
    return pid;
}

namespace {

// Walks the whole tree below w, because a window manager may have moved the wanted window into a
// frame. A window that vanishes during the walk is skipped with its children.
void collect_titled(Display* d, Window w, const std::string& title, std::vector<XID_t>* out) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    last_x_error = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n) || last_x_error) return;
    for (unsigned int i = 0; i < n; ++i) {
        if (window_title(d, children[i]) == title) out->push_back(children[i]);
        collect_titled(d, children[i], title, out);
    }
    if (children) XFree(children);
}

} // namespace

std::vector<XID_t> x_client::windows_titled(const std::string& title) {
    std::vector<XID_t> out;
    collect_titled(dpy_, DefaultRootWindow(dpy_), title, &out);
    return out;
}

// Looks at least once, even with a timeout of 0. A window must be viewable, not merely created; a
// pid of 0 or less accepts any owner. Returns 0 when the time is up.
XID_t x_client::wait_window(const std::string& title, pid_t pid, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    do {
        for (XID_t w : windows_titled(title)) {
            if (geometry(w).viewable && (pid <= 0 || window_pid(w) == pid)) return w;
        }
        sleep_ms(20);
    } while (now_ms() < deadline);
    return 0;
}

// A negative width asks for the whole window, whatever height is given. On failure the function
// returns false and leaves the image as it was.
bool x_client::capture(XID_t w, image* out, int x, int y, int width, int height) {
    if (width < 0) {
        window_geometry g = geometry(w);
        if (!g.exists) return false;
        width = g.width;
        height = g.height;
    }
    last_x_error = 0;
    // The server refuses this for a window that is not viewable or a rectangle reaching outside
    // it; the error handler then sets last_x_error.
    XImage* im = XGetImage(dpy_, w, x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!im || last_x_error) {
        if (im) XDestroyImage(im);
        return false;
    }
    out->width = width;
    out->height = height;
    out->pixels.resize(static_cast<size_t>(width * height));
    if (im->bits_per_pixel == 32) {
        for (int r = 0; r < height; ++r) {
            // Rows are bytes_per_line apart, which may be more than the width needs. The mask
            // drops the unused top byte so that colours compare equal.
            const uint32_t* src = reinterpret_cast<const uint32_t*>(
                im->data + static_cast<size_t>(r * im->bytes_per_line));
            for (int c = 0; c < width; ++c)
                out->pixels[static_cast<size_t>(r * width + c)] = src[c] & 0xFFFFFF;
        }
    } else {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                out->pixels[static_cast<size_t>(r * width + c)] = XGetPixel(im, c, r) & 0xFFFFFF;
    }
    XDestroyImage(im);
    return true;
}

// The sync returns once the server has handled the request, so a later step finds the window
// raised.
void x_client::raise(XID_t w) {
    XRaiseWindow(dpy_, w);
    XSync(dpy_, False);
}

// The server answers with an error if the window is not viewable; the error handler takes it and
// the focus stays where it was.
void x_client::focus(XID_t w) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

// XTest moves the pointer in screen coordinates, so the window's own are translated first.
void x_client::pointer_to(XID_t w, int x, int y) {
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), rx, ry, CurrentTime);
    XSync(dpy_, False);
}

void x_client::button(int number, bool down) {
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(number), down ? True : False, CurrentTime);
    XSync(dpy_, False);
}

// Searches from the highest keycode down for one without any symbol and gives it the keysym. Both
// shift levels get it, so Shift makes no difference. Returns 0, which is no valid keycode, when
// none is free.
int x_client::map_spare_key(unsigned long keysym) {
    int first = 0, last = 0;
    XDisplayKeycodes(dpy_, &first, &last);
    for (int code = last; code >= first; --code) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(code), 1, &per);
        bool empty = true;
        for (int i = 0; i < per; ++i) empty &= syms[i] == NoSymbol;
        if (syms) XFree(syms);
        if (!empty) continue;
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(dpy_, code, 2, both, 1);
        XSync(dpy_, False);
        return code;
    }
    return 0;
}

// Xlib clients read this property when they open their display, so it has to be set before the
// program starts.
void x_client::set_resources(const std::string& text) {
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(dpy_, False);
}

// Defines a monitor with the first one's area but another physical size, from which a program can
// work out a different pixel density.
bool x_client::set_monitor_millimetres(int width_mm, int height_mm) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &count);
    if (!monitors || count == 0) return false;
    XRRMonitorInfo m = monitors[0];
    m.mwidth = width_mm;
    m.mheight = height_mm;
    m.name = XInternAtom(dpy_, "E2E-MONITOR", False);
    XRRSetMonitor(dpy_, DefaultRootWindow(dpy_), &m);
    // Freed only after the call above, since the copy still points to the outputs array in this
    // block.
    XRRFreeMonitors(monitors);
    XSync(dpy_, False);
    return true;
}

// Only flushes, so that press and release follow quickly; a caller that needs the server to have
// handled them syncs afterwards.
void x_client::key_code(int code, bool down) {
    XTestFakeKeyEvent(dpy_, static_cast<unsigned>(code), down ? True : False, CurrentTime);
    XFlush(dpy_);
}

int x_client::keycode_of(unsigned long keysym) {
    return XKeysymToKeycode(dpy_, keysym);
}

void x_client::key(unsigned long keysym, bool down) {
    key_code(keycode_of(keysym), down);
}

// Types a keysym as a person would, with Shift when it stands on the key's second level. A keysym
// that no key carries is dropped without a sign; map_spare_key can give it one first.
void x_client::tap(unsigned long keysym) {
    int code = keycode_of(keysym);
    if (code == 0) return;
    // With "a" on the first level and "A" on the second, "A" needs Shift and "a" does not. A
    // keysym found on both levels is typed without it.
    bool shift = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(code), 0, 0) != keysym &&
                 XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(code), 0, 1) == keysym;
    int shift_code = keycode_of(XK_Shift_L);
    if (shift) key_code(shift_code, true);
    key_code(code, true);
    key_code(code, false);
    if (shift) key_code(shift_code, false);
    XSync(dpy_, False);
}

// The modifier goes down first and comes up last, so that it is held during both the press and the
// release of the key.
void x_client::tap_with(unsigned long modifier, unsigned long keysym) {
    int m = keycode_of(modifier);
    key_code(m, true);
    key(keysym, true);
    key(keysym, false);
    key_code(m, false);
    XSync(dpy_, False);
}

void x_client::type_text(const std::string& text, int gap_ms) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Keysyms of printable Latin-1 characters equal their codes, so those pass through
        // unchanged. The four control characters have keysyms of their own.
        unsigned long ks = c == '\n'   ? XK_Return
                           : c == '\t' ? XK_Tab
                           : c == 8    ? XK_BackSpace
                           : c == 27   ? XK_Escape
                                       : static_cast<unsigned long>(c);
        tap(ks);
        if (gap_ms > 0) sleep_ms(gap_ms);
    }
}

// Sends the message a window manager sends when its close button is used, so the program gets the
// chance to end in its own way. With no event mask it goes to the client that created the window.
void x_client::send_delete(XID_t w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, w, &a); // the round trip
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, 0, &e);
    XSync(dpy_, False);
}

void x_client::resize(XID_t w, int width, int height) {
    XResizeWindow(dpy_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy_, False);
}

void x_client::destroy_window(XID_t w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

// Makes the server close the whole connection of the client that owns the window, where
// destroy_window takes away the window alone.
void x_client::kill_client(XID_t w) {
    XKillClient(dpy_, w);
    XSync(dpy_, False);
}

void x_client::sync() {
    XSync(dpy_, False);
}

// ---------------------------------------------------------------- decoding

namespace {

struct glyph_index {
    // Packed rows (bit x set = foreground) of every glyph, and lookups from a
    // packed cell to its code: exact, and with row 14 left out (the cursor).
    std::vector<std::array<uint8_t, 16>> packed;
    std::map<std::array<uint8_t, 16>, int> exact, without_row14;
};

// A lower value wins when several codes share one glyph shape: visible ASCII first, then the
// space, then the rest. A blank cell so reads as a space and not as another code that looks empty.
int preference(int c) {
    return (c >= 33 && c <= 126) ? 0 : c == 32 ? 1 : 2;
}

// Built on first use and kept by the address of the glyph data, so that data must stay unchanged
// at its address. The returned reference stays good as other fonts are added, since map entries do
// not move. There is no lock.
const glyph_index& index_for(const text_font& font) {
    static std::map<const uint8_t*, glyph_index> cache;
    auto it = cache.find(font.glyphs_8x16);
    if (it != cache.end()) return it->second;
    glyph_index& gi = cache[font.glyphs_8x16];
    gi.packed.resize(256);
    for (size_t c = 0; c < 256; ++c)
        for (size_t y = 0; y < 16; ++y) {
            // The font has one byte per pixel, 128 to a glyph. Pixel 3 of row 2 of code 65 is at
            // 65 * 128 + 2 * 8 + 3 = 8339 and becomes bit 3 here.
            uint8_t b = 0;
            for (size_t x = 0; x < 8; ++x)
                if (font.glyphs_8x16[c * 128 + y * 8 + x]) b |= static_cast<uint8_t>(1u << x);
            gi.packed[c][y] = b;
        }
    auto add = [](std::map<std::array<uint8_t, 16>, int>& m, const std::array<uint8_t, 16>& key,
                  int c) {
        // When two glyphs share a shape the preferred code stays; among equals it is the lower
        // one, because codes are added in rising order.
        auto f = m.find(key);
        if (f == m.end() || preference(c) < preference(f->second)) m[key] = c;
    };
    for (int c = 0; c < 256; ++c) {
        add(gi.exact, gi.packed[static_cast<size_t>(c)], c);
        auto k = gi.packed[static_cast<size_t>(c)];
        k[14] = 0;
        add(gi.without_row14, k, c);
    }
    return gi;
}

int colour_index(const text_font& font, uint32_t px) {
    for (int i = 0; i < 16; ++i)
        if (font.text_colours[i] == px) return i;
    return -1;
}

} // namespace

// Turns the pixels of a text screen into characters, colours and cursor, starting at the offset
// ox, oy. A cell stays at its default when it has a colour outside the palette, more than two
// colours, or a shape no glyph has. An image too small for the grid leaves all cells so.
text_screen decode_screen(const image& img, const text_font& font, int columns, int rows, int ox,
                          int oy) {
    const glyph_index& gi = index_for(font);
    text_screen s;
    s.columns = columns;
    s.rows = rows;
    s.cells.assign(static_cast<size_t>(columns * rows), cell{});
    if (img.width < ox + columns * 8 || img.height < oy + rows * 16) return s;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            cell& out = s.cells[static_cast<size_t>(r * columns + c)];
            int idx[16][8];
            // The first and the second colour met in the cell. Which of them is the foreground is
            // not known yet.
            int a = -1, b = -1;
            bool bad = false;
            for (int y = 0; y < 16 && !bad; ++y)
                for (int x = 0; x < 8; ++x) {
                    int i = colour_index(font, img.at(ox + c * 8 + x, oy + r * 16 + y));
                    idx[y][x] = i;
                    if (i < 0) {
                        bad = true;
                        break;
                    }
                    if (a < 0 || a == i)
                        a = i;
                    else if (b < 0 || b == i)
                        b = i;
                    else {
                        bad = true;
                        break;
                    }
                }
            if (bad) continue;
            // One colour throughout reads as a space on that background. A solid block cannot be
            // told from it and reads the same.
            if (b < 0) {
                out.ch = 32;
                out.bg = a;
                continue;
            }
            int best = -1, best_fg = -1, best_bg = -1;
            bool best_cursor = false;
            // Tries both ways round, since any colour may be the foreground. An exact match goes
            // before one that assumes a cursor, and between two exact matches the preferred code
            // wins.
            for (int pass = 0; pass < 2; ++pass) {
                int fg = pass == 0 ? a : b, bg = pass == 0 ? b : a;
                std::array<uint8_t, 16> key{};
                for (size_t y = 0; y < 16; ++y)
                    for (int x = 0; x < 8; ++x)
                        if (idx[y][x] == fg) key[y] |= static_cast<uint8_t>(1u << x);
                auto e = gi.exact.find(key);
                if (e != gi.exact.end() &&
                    (best < 0 || best_cursor || preference(e->second) < preference(best))) {
                    best = e->second;
                    best_fg = fg;
                    best_bg = bg;
                    best_cursor = false;
                    continue;
                }
                // A full row 14 may be the cursor over a glyph. It is then cleared and looked up
                // in the table without that row: a blank cell with the cursor has nothing else set
                // and finds the blank glyph.
                if (key[14] == 0xFF && (best < 0 || best_cursor)) {
                    auto k = key;
                    k[14] = 0;
                    auto w = gi.without_row14.find(k);
                    if (w != gi.without_row14.end() &&
                        gi.packed[static_cast<size_t>(w->second)][14] != 0xFF &&
                        (best < 0 || preference(w->second) < preference(best))) {
                        best = w->second;
                        best_fg = fg;
                        best_bg = bg;
                        best_cursor = true;
                    }
                }
            }
            if (best >= 0) {
                out.ch = best;
                out.fg = best_fg;
                out.bg = best_bg;
                out.cursor = best_cursor;
            }
        }
    return s;
}

// Rows and columns count from 1. Codes 0 and 255 come out as blanks, and a cell that was not
// recognised as the character 0x1A, so it stays visible in a comparison.
std::string text_screen::row_text(int row) const {
    std::string s;
    for (int c = 1; c <= columns; ++c) {
        int ch = at(row, c).ch;
        s += ch < 0 ? '\x1a' : ch == 0 || ch == 255 ? ' ' : static_cast<char>(ch);
    }
    return s;
}

std::string text_screen::row_trimmed(int row) const {
    std::string s = row_text(row);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string text_screen::dump() const {
    std::string s;
    for (int r = 1; r <= rows; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", r);
        s += num;
        s += row_trimmed(r);
        for (int c = 1; c <= columns; ++c)
            if (at(r, c).cursor) {
                s += "   <cursor at column " + std::to_string(c) + ">";
            }
        s += "\n";
    }
    return s;
}

// The attribute holds the foreground in its low 4 bits and the background in the next 3: 0x1E is
// colour 14 on colour 1. The top bit is left out. The stride counts pixels, not bytes.
void render_cell(const text_font& font, int ch, int attr, bool cursor, uint32_t* out, int stride) {
    uint32_t fg = font.text_colours[attr & 15], bg = font.text_colours[(attr >> 4) & 7];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            bool on = font.glyphs_8x16[ch * 128 + y * 8 + x] != 0 || (cursor && y == 14);
            out[y * stride + x] = on ? fg : bg;
        }
}

// Counts the pixels in which an 80-column row differs from the expected text, with short text
// filled up with blanks. An image too small to hold the row counts as wholly different, 640 * 16 =
// 10240 pixels.
int row_mismatches(const image& img, const text_font& font, int row, const std::string& text,
                   int attr, const std::vector<int>& either_cursor) {
    if (img.width < 640 || img.height < row * 16) return 640 * 16;
    int differ = 0;
    uint32_t buf[16 * 8], alt[16 * 8];
    for (int c = 1; c <= 80; ++c) {
        int ch = c <= static_cast<int>(text.size())
                     ? static_cast<unsigned char>(text[static_cast<size_t>(c - 1)])
                     : 32;
        render_cell(font, ch, attr, false, buf, 8);
        bool either = false;
        for (int e : either_cursor) either |= e == c;
        render_cell(font, ch, attr, true, alt, 8);
        int d0 = 0, d1 = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                uint32_t px = img.at((c - 1) * 8 + x, (row - 1) * 16 + y);
                d0 += px != buf[y * 8 + x];
                d1 += px != alt[y * 8 + x];
            }
        // The better of the two drawings is taken for the whole cell, so a cursor drawn in part
        // still counts as a difference.
        differ += either ? std::min(d0, d1) : d0;
    }
    return differ;
}

bool cursor_lit(const image& img, const text_font& font, int row, int column) {
    int x0 = (column - 1) * 8, y = (row - 1) * 16 + 14;
    if (img.width < x0 + 8 || img.height <= y) return false;
    uint32_t first = img.at(x0, y);
    for (int x = 1; x < 8; ++x)
        if (img.at(x0 + x, y) != first) return false;
    // A lit cursor row differs from the cell's background (the row above, for
    // the glyphs the dialogue shows there, is background at its left pixel).
    uint32_t bg = img.at(x0, y - 14 < 0 ? y : y - 14);
    (void)font;
    return first != bg;
}

// Runs a helper program on the display with its input and output in files, so neither side can
// block on a full pipe. Returns its exit code, 127 if it could not be executed, and -1 after a
// timeout, a signal or a failed fork.
int run_client(const std::string& display, const std::vector<std::string>& argv,
               const std::string& input, std::string* output, int timeout_ms) {
    std::string dir = make_temp_dir("vorendil-client-");
    if (dir.empty()) return -1;
    std::string in_path = dir + "/in", out_path = dir + "/out";
    {
        // The block closes the stream, so the input is complete on disk before the child opens it.
        std::ofstream in(in_path, std::ios::binary);
        in << input;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        die_with_parent(parent);
        int i = open(in_path.c_str(), O_RDONLY);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(i, 0);
        dup2(o, 1);
        dup2(devnull, 2);
        // A client left serving in the background (xclip) dies with the
        // server; it must not hold the test's own output open.
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int code = -1;
    if (pid > 0) {
        int64_t deadline = now_ms() + timeout_ms;
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (now_ms() >= deadline) {
                ::kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            sleep_ms(5);
        }
    }
    // Read in every case, so the caller also gets what was written before a timeout.
    if (output) *output = read_file(out_path);
    remove_tree(dir);
    return code;
}

// Shrinks an image by n, taking the top left pixel of each n by n block. Blocks of more than one
// colour are counted: 0 means that the image is an exact enlargement. Pixels left over at the
// right and lower edges are dropped, so 641 wide at n = 2 gives 320.
image unscaled(const image& scaled_image, int n, int* mixed_blocks) {
    image out;
    out.width = scaled_image.width / n;
    out.height = scaled_image.height / n;
    out.pixels.resize(static_cast<size_t>(out.width * out.height));
    int mixed = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            uint32_t first = scaled_image.at(x * n, y * n);
            bool same = true;
            for (int dy = 0; dy < n && same; ++dy)
                for (int dx = 0; dx < n; ++dx)
                    same &= scaled_image.at(x * n + dx, y * n + dy) == first;
            mixed += !same;
            out.pixels[static_cast<size_t>(y * out.width + x)] = first;
        }
    if (mixed_blocks) *mixed_blocks = mixed;
    return out;
}

// ---------------------------------------------------------------- session

bool session::start(const std::string& program, const std::vector<std::string>& args,
                    std::string* error, const std::string& title, const launch_options& options) {
    if (!start_server(error)) return false;
    return launch(program, args, error, title, options);
}

// The connection is closed first, because Xlib ends the process when a server goes away under an
// open connection that is then used.
void session::kill_server() {
    x_.close();
    server_.kill_now();
}

bool session::start_server(std::string* error, int width, int height,
                           const std::vector<std::string>& xvfb_args) {
    // The server runs with GLX and without resets, so it keeps its state while no client is
    // connected, as between two launches.
    if (!server_.start(width, height, error, true, false, xvfb_args)) return false;
    if (!x_.open(server_.display_name())) {
        *error = "cannot open " + server_.display_name();
        return false;
    }
    return true;
}

// Returns true once a probe window has been shown by the manager. The first entry of argv must be
// a bare program name; it is looked up in three fixed directories and not through PATH.
bool session::start_window_manager(const std::vector<std::string>& argv, std::string* error) {
    std::string path;
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + argv[0]).c_str(), X_OK) == 0) {
            path = std::string(dir) + argv[0];
            break;
        }
    if (path.empty()) {
        *error = argv[0] + " is not installed (scripts/setup.sh installs it)";
        return false;
    }
    manager_ = std::make_unique<child_process>();
    if (!manager_->start(path, std::vector<std::string>(argv.begin() + 1, argv.end()),
                         server_.display_name(), error))
        return false;
    // A window manager is the client that selects SubstructureRedirect on
    // the root window. It selects it early in its start, though, and a
    // window mapped between then and its event loop can be lost: openbox
    // drops such a map request, and the window stays unmapped for good.
    // So it counts as managing once a window of ours, mapped after the
    // selection, is shown; a probe not shown within 200 ms is replaced by
    // another (one mapped once the loop runs is shown within milliseconds).
    const int64_t deadline = now_ms() + scaled(10000);
    bool redirected = false;
    Window probe = 0;
    int64_t probe_deadline = 0;
    while (now_ms() < deadline && manager_->running()) {
        if (!redirected) {
            XWindowAttributes a;
            // all_event_masks joins the selections of all clients, so another client's choice can
            // be seen from this connection.
            redirected = XGetWindowAttributes(x_.display(), x_.root(), &a) &&
                         (a.all_event_masks & SubstructureRedirectMask);
        }
        if (redirected && probe && x_.geometry(probe).viewable) {
            XDestroyWindow(x_.display(), probe);
            XSync(x_.display(), False);
            return true;
        }
        // Makes the first probe, or replaces one whose time is up, after the old one has been
        // destroyed.
        if (redirected && (!probe || now_ms() >= probe_deadline)) {
            if (probe) XDestroyWindow(x_.display(), probe);
            probe = XCreateSimpleWindow(x_.display(), x_.root(), 0, 0, 16, 16, 0, 0, 0);
            XStoreName(x_.display(), probe, "window manager probe");
            XMapWindow(x_.display(), probe);
            XSync(x_.display(), False);
            probe_deadline = now_ms() + scaled(200);
        }
        sleep_ms(redirected ? 5 : 20);
    }
    if (probe) {
        XDestroyWindow(x_.display(), probe);
        XSync(x_.display(), False);
    }
    *error = argv[0] +
             (redirected ? " took the screen but showed no window mapped after that"
                         : " did not start managing the screen") +
             "; its output: " + manager_->error_output();
    return false;
}

bool session::launch(const std::string& program, const std::vector<std::string>& args,
                     std::string* error, const std::string& title, const launch_options& options) {
    if (program.empty()) {
        *error = "no program path (VORENDIL_E2E_PROGRAM / VORENDIL_E2E_STANDIN)";
        return false;
    }
    if (access(program.c_str(), X_OK) != 0) {
        *error = "program not found: " + program;
        return false;
    }
    // Replacing the old object runs its destructor, which ends a program from an earlier launch
    // and deletes its directory before the new one starts.
    process_ = std::make_unique<child_process>();
    window_ = 0;
    if (!process_->start(program, args, server_.display_name(), error, env_, options)) return false;
    // The process id is needed besides the title, so that a window of the same name from another
    // process is not taken for the program's.
    window_ = x_.wait_window(title, process_->pid(), scaled(15000));
    if (!window_) {
        *error = "no window titled \"" + title + "\" appeared";
        // running also reaps the program, so the exit code and the signal are filled in before
        // they are put into the message.
        if (!process_->running())
            *error += "; the program ended with code " + std::to_string(process_->exit_code()) +
                      " signal " + std::to_string(process_->term_signal());
        *error += "; stderr: " + process_->error_output() + "\n" + launch_report(title);
        return false;
    }
    return true;
}

// What a launch that found no window saw: the windows of the title or of
// the program with their state and owner, the program's and the window
// manager's threads, and where they stand (gdb's backtraces, when gdb is
// installed).
std::string session::launch_report(const std::string& title) {
    std::string r = "windows titled \"" + title + "\" or the program's:";
    std::vector<Window> pending{x_.root()};
    while (!pending.empty()) {
        const Window w = pending.back();
        pending.pop_back();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        last_x_error = 0;
        if (!XQueryTree(x_.display(), w, &root, &parent, &children, &n) || last_x_error) continue;
        for (unsigned int i = 0; i < n; ++i) {
            pending.push_back(children[i]);
            const std::string name = window_title(x_.display(), children[i]);
            const pid_t owner = x_.window_pid(children[i]);
            XWindowAttributes a{};
            // Listed when either the title or the owner fits: this shows a right title under a
            // wrong process as well as the program's window under another title.
            if ((name != title && owner != process_->pid()) ||
                !XGetWindowAttributes(x_.display(), children[i], &a))
                continue;
            char line[200];
            std::snprintf(line, sizeof line,
                          "\n  0x%lx \"%s\" of pid %d: map state %d, %dx%d, parent 0x%lx",
                          children[i], name.c_str(), static_cast<int>(owner), a.map_state, a.width,
                          a.height, w);
            r += line;
        }
        if (children) XFree(children);
    }
    r += "\nthe program: " + process_->state_report();
    if (manager_) r += "\nthe window manager: " + manager_->state_report();
    // Taken only from processes still running and only where gdb is present. The timeout of 60 s
    // keeps a stuck debugger from holding up the test.
    for (child_process* c : {process_.get(), manager_.get()}) {
        if (!c || !c->running() || access("/usr/bin/gdb", X_OK) != 0) continue;
        std::string stacks;
        run_command("timeout 60 /usr/bin/gdb -p " + std::to_string(c->pid()) +
                        " -batch -nx -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)'",
                    &stacks);
        r += "\nbacktraces of " + std::to_string(c->pid()) + ":\n" + stacks;
    }
    return r;
}

bool session::capture(image* out) {
    // 640 by 400 pixels are 80 columns of 8 by 25 rows of 16, counted from the window's top left
    // corner.
    return x_.capture(window_, out, 0, 0, 640, 400);
}

bool session::click_box_button(XID_t box, int index) {
    x_.raise(box);
    // The buttons' faces: runs of one colour other than the background's, on
    // the row of the lower half that they cover the most of (one above or
    // below their labels), left to right.
    struct run {
        int first, last;
    };
    std::vector<run> best;
    int best_row = -1, best_covered = 0;
    window_geometry g;
    for (int attempt = 0; attempt < 50 && best_row < 0; ++attempt) {
        if (attempt > 0) sleep_ms(20); // drawn once it is raised
        g = x_.geometry(box);
        image img;
        if (!g.exists || !x_.capture(box, &img)) return false;
        std::map<uint32_t, int> count;
        for (uint32_t p : img.pixels) ++count[p];
        uint32_t background = 0;
        int most = 0;
        // The colour with the most pixels is taken as the background.
        for (auto [colour, n] : count)
            if (n > most) most = n, background = colour;
        for (int y = img.height / 2; y < img.height; ++y) {
            std::vector<run> runs;
            for (int x = 0; x < img.width;) {
                int end = x;
                while (end + 1 < img.width && img.at(end + 1, y) == img.at(x, y)) ++end;
                // Runs shorter than 24 pixels are left out, so the strokes of letters do not count
                // as buttons.
                if (img.at(x, y) != background && end - x + 1 >= 24) runs.push_back({x, end});
                x = end + 1;
            }
            int covered = 0;
            for (const run& r : runs) covered += r.last - r.first + 1;
            // Strictly more, so the topmost of equally covered rows stays.
            if (covered > best_covered) best = runs, best_row = y, best_covered = covered;
        }
    }
    // Also false when there is no button of that index, which counts from 0 at the left.
    if (best_row < 0 || index < 0 || index >= static_cast<int>(best.size())) return false;
    const run& chosen = best[static_cast<size_t>(index)];
    x_.pointer_to(box, (chosen.first + chosen.last) / 2, best_row);
    x_.button(1, true);
    x_.button(1, false);
    return true;
}

text_screen session::screen() {
    image img;
    // A failed capture gives 80 by 25 default cells, so a caller's look at any row stays within
    // the vector.
    if (!capture(&img)) return text_screen{80, 25, std::vector<cell>(80 * 25)};
    return decode_screen(img, font());
}

// Polls the screen until the condition holds. It is tested before the deadline, so at least one
// screen is looked at. The last screen is handed back on failure too, for the message.
bool session::wait_screen(const std::function<bool(const text_screen&)>& pred, int timeout_ms,
                          text_screen* last) {
    int64_t deadline = now_ms() + timeout_ms;
    text_screen s;
    for (;;) {
        s = screen();
        if (pred(s)) {
            if (last) *last = s;
            return true;
        }
        if (now_ms() >= deadline) break;
        sleep_ms(25);
    }
    if (last) *last = s;
    return false;
}

bool session::wait_row(int row, const std::string& text, int timeout_ms, text_screen* last) {
    return wait_screen([&](const text_screen& s) { return s.row_trimmed(row) == text; }, timeout_ms,
                       last);
}

// A change is known only to lie between an edge's after and its by, so each run gets a least and a
// greatest length. Edges at 100 to 104 and 350 to 355 give a run of 246 to 255 ms. What comes
// before the first edge and after the last is left out, as its length is unknown.
std::vector<session::flashes::run> session::flashes::runs() const {
    std::vector<run> r;
    for (size_t i = 1; i < edges.size(); ++i)
        r.push_back(
            {edges[i].after - edges[i - 1].by, edges[i].by - edges[i - 1].after, edges[i - 1].lit});
    return r;
}

session::flashes::run session::flashes::span() const {
    if (edges.size() < 2) return {0, 0, false};
    return {edges.back().after - edges.front().by, edges.back().by - edges.front().after,
            edges.front().lit};
}

// Compares the runs with an ideal phase length and returns by how many milliseconds they were
// surely too short and surely too long. A value of 0 or less means that the ideal still lies
// within what was measured. Fewer than two edges give 0 for both.
session::flashes::stray session::flashes::against(double phase_ms) const {
    if (edges.size() < 2) return {0, 0};
    const size_t last = edges.size() - 1, ends = std::min<size_t>(2, last);
    double shortest = 1e18, longest = 1e18;
    for (size_t a = 0; a < ends; ++a) {
        // The most the runs from edge a to the last can have taken.
        const double runs = static_cast<double>(last - a);
        // With a phase of 250, four runs should take 1000 ms; if they took at most 990, they are
        // 10 short. The same sum from the second edge may give less, and the smaller one stays, so
        // a first edge out of step does not count alone.
        shortest = std::min(shortest,
                            runs * phase_ms - static_cast<double>(edges[last].by - edges[a].after));
    }
    // The same from the other side: the last two edges are tried as the end, so a last edge out of
    // step does not count alone. With just two edges one pair is left, and b does not reach 0.
    for (size_t b = last + 1 - ends; b <= last; ++b) {
        // The least the runs from the first edge to edge b can have taken.
        const double runs = static_cast<double>(b);
        longest =
            std::min(longest, static_cast<double>(edges[b].after - edges[0].by) - runs * phase_ms);
    }
    // Rounded up, so any excess above 0 gives at least 1.
    return {static_cast<int64_t>(std::ceil(shortest)), static_cast<int64_t>(std::ceil(longest))};
}

// Samples one cell and records each change of the cursor. The first sample sets the state without
// an edge. If a capture fails, the watch ends early with what it has, which shows in the number of
// samples.
session::flashes session::watch_cursor(int row, int column, int duration_ms) {
    flashes f;
    int64_t end = now_ms() + duration_ms;
    int state = -1;
    int64_t last_look = 0; // when the last look that saw the current state began
    image cellimg;
    while (now_ms() < end) {
        // Reading only the cell keeps each sample to well under a millisecond.
        const int64_t look = now_ms();
        if (!x_.capture(window_, &cellimg, (column - 1) * 8, (row - 1) * 16, 8, 16)) break;
        const int64_t seen = now_ms();
        ++f.samples;
        uint32_t first = cellimg.at(0, 14), bg = cellimg.at(0, 0);
        bool all = true;
        for (int x = 1; x < 8; ++x) all &= cellimg.at(x, 14) == first;
        int lit = all && first != bg ? 1 : 0;
        if (state >= 0 && lit != state) {
            // The change came after the start of the last look that saw the old state and before
            // the end of the one that saw the new, so the two times enclose it.
            f.edges.push_back({last_look, seen, lit == 1});
            (lit ? f.lit : f.dark).push_back(seen);
        }
        state = lit;
        last_look = look;
        sleep_ms(2);
    }
    return f;
}

bool save_png(const image& img, const std::string& path) {
    std::vector<uint32_t> argb(img.pixels.size());
    // Captured pixels have their top byte cleared, which would be fully transparent; this makes
    // them opaque.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | img.pixels[i];
    const std::string bytes = png_encode(img.width, img.height, argb);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Runs the command through the shell and reads until its output is closed, so it blocks for as
// long as the command runs. Standard error is not collected unless the command redirects it.
// Returns -1 if it could not be started or was ended by a signal.
int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Says how the program lost its window, or returns an empty string when the process was already
// ending, since its connection then closes as part of that.
std::string session::window_loss(bool window_exists) {
    // The window's connection still open after the window went: the
    // program unmapped or destroyed it. The connection closed while the
    // process still ran its own code: the program closed it.
    if (x_.window_pid(window_) == process_->pid())
        return window_exists ? "unmapped while the program ran"
                             : "destroyed while its connection was still open";
    if (!process_->ending()) return "gone with its connection while the process still ran";
    return "";
}

// Returns -1 when it cannot measure, for want of a connection or of the Damage extension, so that
// 0 means no redraw was seen.
int session::count_redraws(int duration_ms) {
    // A connection of its own, so that no other event of the harness's
    // connection is taken away.
    Display* d = XOpenDisplay(server_.display_name().c_str());
    if (!d) return -1;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) {
        XCloseDisplay(d);
        return -1;
    }
    // Non-empty reports with the damage taken away after each: one report
    // per swap that reaches the window.
    Damage damage = XDamageCreate(d, window_, XDamageReportNonEmpty);
    XSync(d, False);
    int count = 0;
    const int64_t end = now_ms() + duration_ms;
    while (now_ms() < end) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            // Extension events are numbered from a base that the server assigns, so the type is
            // compared with the sum.
            if (e.type != event_base + XDamageNotify) continue;
            XDamageSubtract(d, damage, None, None);
            ++count;
        }
        sleep_ms(1);
    }
    XDamageDestroy(d, damage);
    XCloseDisplay(d);
    return count;
}

// XTest keys go to whichever window has the focus, so it is set before typing.
void session::type(const std::string& text, int gap_ms) {
    x_.focus(window_);
    x_.type_text(text, gap_ms);
}

void session::tap(unsigned long keysym) {
    x_.focus(window_);
    x_.tap(keysym);
}

} // namespace e2e
