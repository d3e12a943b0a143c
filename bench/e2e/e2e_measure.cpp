// End-to-end figures of a windowed program, measured from outside on a
// private Xvfb: start-up to the first painted frame and to the first screen,
// key-to-pixel latency, idle CPU, context switches and resident memory.
// Several subjects are measured in one run, interleaved (subject after
// subject, round after round), and reported against the baselines as
// key=value lines:
//
//   kind=run    run=<n> subject=<s> metric=<m> value=<v> unit=<u>
//   kind=figure subject=<s> metric=<m> value=<median over runs> unit=<u> runs=<n>
//   kind=ratio  subject=<s> metric=<m> baseline=<b> value=<subject / baseline>
//               [xterm_value=<the terminal's figure> xterm_ratio=<terminal / baseline>]
//   kind=ratio  subject=<s> metric=startup_title_line baseline=<b> by=round
//               value=<median of the rounds' ratios> q1=<...> q3=<...> rounds=<n>
//   kind=target subject=<s> target=<t> value=<v> limit=<l> unit=<u> result=met|missed
//               [xterm_value=<...> xterm_ratio=<...>]
//
// The terminal's figures (the name given with --terminal-baseline) stand
// beside every ratio: what a program the user might use instead achieves
// against the same baseline.
//
// Every subject must show the first screen on an 8 x 16 cell grid at the
// window's top-left corner, black background: "Vorendil szamologepe" on row
// 0 and "irj be egy szamot!" on row 1. The screen is recognised by which
// cells hold ink, not by glyph shapes, so the calculator, the GLUT baselines
// (blocks for characters) and xterm with the 8x16 font all match it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int cell_width = 8;
constexpr int cell_height = 16;
constexpr const char* title_text = "Vorendil szamologepe";
constexpr const char* prompt_text = "irj be egy szamot!";

struct subject_command {
    std::string name;
    std::vector<std::string> argv;
};

struct options {
    int runs = 3;
    int keys = 40;
    double idle_seconds = 10.0;
    double settle_seconds = 1.0;
    double flash_seconds = 2.0;
    double start_timeout_seconds = 20.0;
    double key_timeout_ms = 1000.0;
    std::string demand_baseline = "glut_demand";
    std::string cadence_baseline = "glut_cadence";
    std::string flash_baseline = "glut_flash";
    std::string terminal_baseline = "xterm";
    std::string log_dir;
    bool samples = false; // print every key's latency as well
    // One unmeasured start of every subject before the rounds: the first GL
    // program to start fills Mesa's shader cache, which would otherwise
    // count against whichever subject comes first.
    bool warm_up = true;
    // Only the start-up figures: many short rounds, for a start-up ratio
    // that has to be judged against the machine's own spread.
    bool startup_only = false;
    std::vector<subject_command> subjects;
};

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void sleep_ms(double ms) {
    if (ms <= 0) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank: the smallest sample with at least 90 % of the samples at or below it.
double percentile90(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(v.size())));
    return v[std::max<size_t>(rank, 1) - 1];
}

std::string format_value(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// /proc figures of a process tree (the subject and everything it started).

struct proc_sample {
    long long cpu_ticks = 0;
    long long context_switches = 0;
    long long rss_kb = 0;
    int threads = 0;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fields after the command name, which may itself hold spaces and parentheses.
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    while (rest >> field) fields.push_back(field);
    return fields;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            const auto fields = stat_fields(pid);
            if (fields.size() > 2) children.emplace(std::atoi(fields[1].c_str()), pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

long long status_number(const std::string& status, const char* key) {
    const size_t at = status.find(key);
    if (at == std::string::npos) return 0;
    return std::atoll(status.c_str() + at + std::strlen(key));
}

proc_sample sample_tree(pid_t root) {
    proc_sample sample;
    for (pid_t pid : process_tree(root)) {
        const auto fields = stat_fields(pid);
        // utime and stime are fields 14 and 15 of stat; fields[0] is field 3.
        if (fields.size() > 12) {
            sample.cpu_ticks += std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
        }
        const std::string base = "/proc/" + std::to_string(pid);
        sample.rss_kb += status_number(read_file(base + "/status"), "VmRSS:");
        if (DIR* tasks = opendir((base + "/task").c_str())) {
            while (dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                const std::string status = read_file(base + "/task/" + entry->d_name + "/status");
                sample.context_switches += status_number(status, "voluntary_ctxt_switches:") +
                                           status_number(status, "nonvoluntary_ctxt_switches:");
                ++sample.threads;
            }
            closedir(tasks);
        }
    }
    return sample;
}

// ---------------------------------------------------------------------------
// Child processes. Each runs in its own process group so that it can be
// ended with everything it started.

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& log_path, int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep_fd) close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

bool exited(pid_t pid, int* status) {
    return waitpid(pid, status, WNOHANG) == pid;
}

void end_group(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);
            return;
        }
        sleep_ms(10);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct xserver {
    pid_t pid = -1;
    std::string display;
};

std::optional<xserver> start_xvfb(const std::string& log_path) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    xserver server;
    server.pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"},
                       {}, log_path, fds[1]);
    close(fds[1]);
    std::string number;
    const double deadline = now_ms() + 10000;
    while (now_ms() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        end_group(server.pid);
        return std::nullopt;
    }
    server.display = ":" + number;
    return server;
}

// ---------------------------------------------------------------------------
// The X side: finding the subject's window, damage events and pixels.

int last_x_error = 0;

int record_x_error(Display*, XErrorEvent* event) {
    last_x_error = event->error_code;
    return 0;
}

struct picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB
};

// Which cells of one text row hold any non-black pixel.
std::vector<bool> row_ink(const picture& p, int row, int origin_x, int origin_y) {
    const int columns = (p.width - origin_x) / cell_width;
    std::vector<bool> ink(static_cast<size_t>(std::max(columns, 0)), false);
    const int top = origin_y + row * cell_height;
    if (top + cell_height > p.height) return ink;
    for (int y = top; y < top + cell_height; ++y) {
        const std::uint32_t* line = &p.pixels[static_cast<size_t>(y * p.width)];
        for (int c = 0; c < columns; ++c) {
            if (ink[static_cast<size_t>(c)]) continue;
            for (int x = 0; x < cell_width; ++x) {
                if (line[origin_x + c * cell_width + x] != 0) {
                    ink[static_cast<size_t>(c)] = true;
                    break;
                }
            }
        }
    }
    return ink;
}

bool row_shows(const picture& p, int row, const char* text, int origin_x, int origin_y) {
    const auto ink = row_ink(p, row, origin_x, origin_y);
    const size_t length = std::strlen(text);
    if (ink.size() < length) return false;
    for (size_t c = 0; c < ink.size(); ++c) {
        const bool expected = c < length && text[c] != ' ';
        if (ink[c] != expected) return false;
    }
    return true;
}

// Terminals put a small border around the grid; allow a few pixels of it.
bool shows_first_screen(const picture& p) {
    for (int oy = 0; oy <= 4; ++oy) {
        for (int ox = 0; ox <= 4; ++ox) {
            if (row_shows(p, 1, prompt_text, ox, oy) && row_shows(p, 0, title_text, ox, oy)) {
                return true;
            }
        }
    }
    return false;
}

class x_session {
  public:
    explicit x_session(const std::string& display_name) {
        display_ = XOpenDisplay(display_name.c_str());
        if (!display_) return;
        XSetErrorHandler(record_x_error);
        int error_base = 0, major = 0, minor = 0, event_base = 0;
        if (!XDamageQueryExtension(display_, &damage_event_base_, &error_base) ||
            !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
            XCloseDisplay(display_);
            display_ = nullptr;
            return;
        }
        root_ = DefaultRootWindow(display_);
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~x_session() { close(); }
    // Before the server goes away: Xlib ends the process on a lost connection.
    void close() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }
    x_session(const x_session&) = delete;
    x_session& operator=(const x_session&) = delete;

    bool ok() const { return display_ != nullptr; }
    Window window() const { return window_; }
    int damage_count() const { return damage_count_; }

    // Handles events until a damage report for the subject's window arrives
    // (its arrival time) or the deadline passes (nullopt).
    std::optional<double> next_damage(double deadline) {
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                const double arrived = now_ms();
                if (handle(event)) return arrived;
            }
            const double left = deadline - now_ms();
            if (left <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::ceil(std::min(left, 50.0))));
        }
    }

    // After start-up: one report per change of an undamaged window, which
    // is all the key and idle figures need.
    void report_changes_only() {
        if (!window_ || !damages_.count(window_)) return;
        XDamageDestroy(display_, damages_[window_]);
        damages_[window_] = XDamageCreate(display_, window_, XDamageReportNonEmpty);
        XSync(display_, False);
    }

    void pump_until(double deadline) {
        while (next_damage(deadline)) {
        }
    }

    std::optional<picture> grab() {
        if (!window_) return std::nullopt;
        last_x_error = 0;
        XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        picture p;
        p.width = image->width;
        p.height = image->height;
        p.pixels.resize(static_cast<size_t>(p.width * p.height));
        for (int y = 0; y < p.height; ++y) {
            std::uint32_t* line = &p.pixels[static_cast<size_t>(y * p.width)];
            if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
                std::memcpy(line, image->data + static_cast<size_t>(y * image->bytes_per_line),
                            static_cast<size_t>(p.width) * 4);
                for (int x = 0; x < p.width; ++x) line[x] &= 0xFFFFFF;
            } else {
                for (int x = 0; x < p.width; ++x) line[x] = XGetPixel(image, x, y) & 0xFFFFFF;
            }
        }
        XDestroyImage(image);
        return p;
    }

    // Without a window manager nothing gives the window the focus.
    void focus() {
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, width_ / 2, height_ / 2);
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    void press_and_release(KeySym key) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

  private:
    // True for a damage report on the subject's window.
    bool handle(XEvent& event) {
        if (event.type == damage_event_base_ + XDamageNotify) {
            auto& damage = reinterpret_cast<XDamageNotifyEvent&>(event);
            XDamageSubtract(display_, damage.damage, None, None);
            if (window_ && damage.drawable == window_) {
                ++damage_count_;
                return true;
            }
            return false;
        }
        switch (event.type) {
        case CreateNotify:
            if (event.xcreatewindow.parent == root_ && !event.xcreatewindow.override_redirect) {
                // Watching from creation on catches the very first paint.
                // Until the first screen every drawing is reported on its
                // own (raw rectangles): the map's clear and the program's
                // first frame must not merge into one report.
                damages_[event.xcreatewindow.window] =
                    XDamageCreate(display_, event.xcreatewindow.window, XDamageReportRawRectangles);
            }
            break;
        case MapNotify:
            if (!window_ && event.xmap.event == root_ && damages_.count(event.xmap.window)) {
                adopt(event.xmap.window);
            }
            break;
        case ConfigureNotify:
            if (event.xconfigure.window == window_) {
                width_ = event.xconfigure.width;
                height_ = event.xconfigure.height;
                keep_on_screen(event.xconfigure.x, event.xconfigure.y);
            }
            break;
        default: break;
        }
        return false;
    }

    void adopt(Window w) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, w, &attributes)) return;
        window_ = w;
        width_ = attributes.width;
        height_ = attributes.height;
        XSelectInput(display_, w, StructureNotifyMask);
        keep_on_screen(attributes.x, attributes.y);
    }

    // A window partly off screen cannot be read with XGetImage.
    void keep_on_screen(int x, int y) {
        if (x < 0 || y < 0) XMoveWindow(display_, window_, std::max(x, 0), std::max(y, 0));
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Window window_ = 0;
    int width_ = 0;
    int height_ = 0;
    int damage_event_base_ = 0;
    int damage_count_ = 0;
    std::map<Window, Damage> damages_;
};

// ---------------------------------------------------------------------------
// One measurement of one subject on a fresh server.

struct figure {
    std::string metric;
    double value;
    std::string unit;
};

struct run_result {
    bool ok = false;
    std::string failure;
    std::vector<figure> figures;
};

// Pixel rows that change by themselves (a flashing cursor) are left out of the
// key comparison, so only the key's own effect is timed.
bool differs_outside(const picture& a, const picture& b, const std::vector<bool>& ignored_rows) {
    if (a.width != b.width || a.height != b.height) return true;
    for (int y = 0; y < a.height; ++y) {
        if (y < static_cast<int>(ignored_rows.size()) && ignored_rows[static_cast<size_t>(y)])
            continue;
        const size_t at = static_cast<size_t>(y * a.width);
        if (std::memcmp(&a.pixels[at], &b.pixels[at],
                        static_cast<size_t>(a.width) * sizeof(std::uint32_t)) != 0) {
            return true;
        }
    }
    return false;
}

run_result measure(const subject_command& subject, const options& opt, int run,
                   std::mt19937& random) {
    run_result result;
    const std::string log_prefix = opt.log_dir + "/" + subject.name + "-" + std::to_string(run);
    auto server = start_xvfb(log_prefix + "-xvfb.log");
    if (!server) {
        result.failure = "Xvfb did not start";
        return result;
    }
    x_session x(server->display);
    if (!x.ok()) {
        end_group(server->pid);
        result.failure = "cannot open the display or it lacks DAMAGE/XTEST";
        return result;
    }

    const std::string cache_dir = opt.log_dir + "/mesa-cache";
    mkdir(cache_dir.c_str(), 0755);
    const double start = now_ms();
    const pid_t pid =
        spawn(subject.argv, {{"DISPLAY", server->display}, {"MESA_SHADER_CACHE_DIR", cache_dir}},
              log_prefix + "-subject.log");
    auto fail = [&](std::string why) {
        end_group(pid);
        x.close();
        end_group(server->pid);
        result.failure = std::move(why);
        return result;
    };
    auto add = [&](std::string metric, double value, std::string unit) {
        result.figures.push_back({std::move(metric), value, std::move(unit)});
    };

    // Start-up: the first damage on the window is its first paint (for a
    // window with a background, the server's clear at the map, before the
    // program has drawn anything). The first screen is timed at the damage
    // after which the window's pixels show it; a drawing reported while the
    // pixels were being read may be what made them show it, so then the
    // time is that report's (the read's end), the same for every subject.
    std::optional<double> first_paint, first_screen;
    const double start_deadline = start + opt.start_timeout_seconds * 1000;
    while (!first_screen) {
        int status = 0;
        if (exited(pid, &status)) return fail("the subject ended during start-up");
        auto damaged = x.next_damage(std::min(start_deadline, now_ms() + 100));
        if (!damaged) {
            if (now_ms() >= start_deadline) return fail("the first screen never appeared");
            continue;
        }
        if (!first_paint) first_paint = *damaged;
        // Reports already queued describe drawings before the read: the
        // last of them is the one to hold the read against.
        while (auto later = x.next_damage(now_ms())) damaged = later;
        auto p = x.grab();
        if (p && shows_first_screen(*p)) {
            first_screen = *damaged;
            while (auto during = x.next_damage(now_ms())) first_screen = during;
        }
    }
    x.report_changes_only();
    add("startup_first_paint", *first_paint - start, "ms");
    add("startup_title_line", *first_screen - start, "ms");
    if (opt.startup_only) {
        end_group(pid);
        x.close();
        end_group(server->pid);
        result.ok = true;
        return result;
    }

    // Rows that change on their own while nothing is typed.
    x.pump_until(now_ms() + opt.settle_seconds * 1000);
    auto previous = x.grab();
    if (!previous) return fail("cannot read the window's pixels");
    std::vector<bool> flashing(static_cast<size_t>(previous->height), false);
    const double flash_deadline = now_ms() + opt.flash_seconds * 1000;
    while (x.next_damage(flash_deadline)) {
        auto p = x.grab();
        if (!p || p->height != previous->height || p->width != previous->width) continue;
        for (int y = 0; y < p->height; ++y) {
            const size_t at = static_cast<size_t>(y * p->width);
            if (std::memcmp(&p->pixels[at], &previous->pixels[at],
                            static_cast<size_t>(p->width) * 4) != 0) {
                flashing[static_cast<size_t>(y)] = true;
            }
        }
        previous = std::move(p);
    }
    add("flashing_rows", static_cast<double>(std::count(flashing.begin(), flashing.end(), true)),
        "rows");

    // Key-to-pixel latency: a digit and Backspace alternately, so the line
    // stays short and ends empty.
    x.focus();
    std::uniform_real_distribution<double> gap(50.0, 150.0);
    std::vector<double> latencies;
    int misses = 0;
    for (int i = 0; i < opt.keys; ++i) {
        const KeySym key = i % 2 == 0 ? static_cast<KeySym>(XK_1 + (i / 2) % 9) : XK_BackSpace;
        x.pump_until(now_ms());
        auto before = x.grab();
        if (!before) return fail("cannot read the window's pixels");
        const double sent = now_ms();
        x.press_and_release(key);
        const double deadline = sent + opt.key_timeout_ms;
        bool seen = false;
        while (auto damaged = x.next_damage(deadline)) {
            auto after = x.grab();
            if (after && differs_outside(*before, *after, flashing)) {
                latencies.push_back(*damaged - sent);
                seen = true;
                if (opt.samples) {
                    print_line("kind=sample run=" + std::to_string(run) +
                               " subject=" + subject.name + " key=" + std::to_string(i) +
                               " value=" + format_value(*damaged - sent) + " unit=ms");
                }
                break;
            }
        }
        if (!seen) ++misses;
        x.pump_until(now_ms() + gap(random));
    }
    if (latencies.size() < static_cast<size_t>(opt.keys) / 2) {
        return fail("the window did not answer most keys (" + std::to_string(misses) + " missed)");
    }
    add("key_latency_median", median(latencies), "ms");
    add("key_latency_p90", percentile90(latencies), "ms");
    add("key_latency_min", *std::min_element(latencies.begin(), latencies.end()), "ms");
    add("key_latency_max", *std::max_element(latencies.begin(), latencies.end()), "ms");
    add("key_misses", misses, "keys");

    // Idle at the prompt: the whole process tree, all threads.
    x.pump_until(now_ms() + opt.settle_seconds * 1000);
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const proc_sample before = sample_tree(pid);
    const proc_sample server_before = sample_tree(server->pid);
    const int damage_before = x.damage_count();
    const double idle_start = now_ms();
    x.pump_until(idle_start + opt.idle_seconds * 1000);
    const double idle_seconds = (now_ms() - idle_start) / 1000;
    const proc_sample after = sample_tree(pid);
    const proc_sample server_after = sample_tree(server->pid);
    int status = 0;
    if (exited(pid, &status)) return fail("the subject ended while idle");
    add("idle_cpu",
        100.0 * static_cast<double>(after.cpu_ticks - before.cpu_ticks) /
            static_cast<double>(ticks_per_second) / idle_seconds,
        "%core");
    add("idle_context_switches",
        static_cast<double>(after.context_switches - before.context_switches) / idle_seconds,
        "per_s");
    add("idle_redraws", (x.damage_count() - damage_before) / idle_seconds, "per_s");
    add("idle_xserver_cpu",
        100.0 * static_cast<double>(server_after.cpu_ticks - server_before.cpu_ticks) /
            static_cast<double>(ticks_per_second) / idle_seconds,
        "%core");
    add("resident_memory", static_cast<double>(after.rss_kb) / 1024.0, "MiB");
    add("threads", after.threads, "threads");

    end_group(pid);
    x.close();
    end_group(server->pid);
    result.ok = true;
    return result;
}

// Starts the subject on a fresh server and ends it after its first paint
// (or the start-up timeout), measuring nothing.
void warm_up(const subject_command& subject, const options& opt) {
    const std::string log_prefix = opt.log_dir + "/" + subject.name + "-warm-up";
    auto server = start_xvfb(log_prefix + "-xvfb.log");
    if (!server) return;
    {
        x_session x(server->display);
        if (x.ok()) {
            const std::string cache_dir = opt.log_dir + "/mesa-cache";
            mkdir(cache_dir.c_str(), 0755);
            const pid_t pid = spawn(
                subject.argv, {{"DISPLAY", server->display}, {"MESA_SHADER_CACHE_DIR", cache_dir}},
                log_prefix + "-subject.log");
            const double deadline = now_ms() + opt.start_timeout_seconds * 1000;
            int status = 0;
            while (now_ms() < deadline && !exited(pid, &status)) {
                if (x.next_damage(std::min(deadline, now_ms() + 100))) break;
            }
            end_group(pid);
        }
        x.close();
    }
    end_group(server->pid);
}

// ---------------------------------------------------------------------------

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

void usage() {
    std::fprintf(
        stderr,
        "usage: e2e_measure [--runs N] [--keys N] [--idle-seconds S] [--settle-seconds S]\n"
        "                   [--flash-seconds S] [--log-dir DIR] [--samples] [--no-warm-up]\n"
        "                   [--startup-only]\n"
        "                   [--demand-baseline NAME] [--cadence-baseline NAME]\n"
        "                   [--flash-baseline NAME] [--terminal-baseline NAME]\n"
        "                   --subject NAME=COMMAND [--subject NAME=COMMAND ...]\n"
        "COMMAND is split at blanks. Exit status 0 when every run measured.\n");
}

std::optional<options> parse(int argc, char** argv) {
    options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--samples") {
            opt.samples = true;
            continue;
        }
        if (arg == "--no-warm-up") {
            opt.warm_up = false;
            continue;
        }
        if (arg == "--startup-only") {
            opt.startup_only = true;
            continue;
        }
        if (!(v = value())) return std::nullopt;
        if (arg == "--runs")
            opt.runs = std::atoi(v->c_str());
        else if (arg == "--keys")
            opt.keys = std::atoi(v->c_str());
        else if (arg == "--idle-seconds")
            opt.idle_seconds = std::atof(v->c_str());
        else if (arg == "--settle-seconds")
            opt.settle_seconds = std::atof(v->c_str());
        else if (arg == "--flash-seconds")
            opt.flash_seconds = std::atof(v->c_str());
        else if (arg == "--log-dir")
            opt.log_dir = *v;
        else if (arg == "--demand-baseline")
            opt.demand_baseline = *v;
        else if (arg == "--cadence-baseline")
            opt.cadence_baseline = *v;
        else if (arg == "--flash-baseline")
            opt.flash_baseline = *v;
        else if (arg == "--terminal-baseline")
            opt.terminal_baseline = *v;
        else if (arg == "--subject") {
            const size_t eq = v->find('=');
            if (eq == std::string::npos || eq == 0) return std::nullopt;
            subject_command s{v->substr(0, eq), split_words(v->substr(eq + 1))};
            if (s.argv.empty()) return std::nullopt;
            opt.subjects.push_back(std::move(s));
        } else {
            return std::nullopt;
        }
    }
    if (opt.subjects.empty() || opt.runs < 1 || opt.keys < 2 || opt.idle_seconds <= 0) {
        return std::nullopt;
    }
    return opt;
}

// A target: the subject's figure of metric, divided by the baseline's figure
// of base_metric (the same metric unless named), at most limit; or, without
// a baseline, the figure itself at most limit.
struct target_rule {
    const char* name;
    const char* metric;
    const std::string* baseline; // nullptr: an absolute limit
    const char* base_metric;     // nullptr: metric
    double limit;
    const char* unit;
};

} // namespace

int main(int argc, char** argv) {
    auto parsed = parse(argc, argv);
    if (!parsed) {
        usage();
        return 2;
    }
    options opt = *parsed;
    if (opt.log_dir.empty()) {
        char pattern[] = "/tmp/e2e_measure.XXXXXX";
        if (!mkdtemp(pattern)) return 2;
        opt.log_dir = pattern;
    }
    mkdir(opt.log_dir.c_str(), 0755);
    signal(SIGPIPE, SIG_IGN);

    // figures[subject][metric] holds one value per successful run.
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;
    std::map<std::string, std::string> units;
    bool all_ok = true;
    if (opt.warm_up)
        for (const auto& subject : opt.subjects) warm_up(subject, opt);
    // by_run[subject][metric][run]: the rounds' figures, for the ratios taken
    // round by round.
    std::map<std::string, std::map<std::string, std::map<int, double>>> by_run;
    for (int run = 1; run <= opt.runs; ++run) {
        // Every other round runs the subjects in the opposite order, so that
        // no subject always follows the same one (a start just after another
        // program's end finds the machine in a different state).
        std::vector<const subject_command*> order;
        for (const auto& subject : opt.subjects) order.push_back(&subject);
        if (run % 2 == 0) std::reverse(order.begin(), order.end());
        for (const subject_command* in_turn : order) {
            const subject_command& subject = *in_turn;
            // The same key gaps for every subject of a round.
            std::mt19937 random(static_cast<unsigned>(run));
            const run_result r = measure(subject, opt, run, random);
            if (!r.ok) {
                all_ok = false;
                print_line("kind=error run=" + std::to_string(run) + " subject=" + subject.name +
                           " reason=\"" + r.failure + "\" logs=" + opt.log_dir);
                continue;
            }
            for (const auto& f : r.figures) {
                figures[subject.name][f.metric].push_back(f.value);
                by_run[subject.name][f.metric][run] = f.value;
                units[f.metric] = f.unit;
                print_line("kind=run run=" + std::to_string(run) + " subject=" + subject.name +
                           " metric=" + f.metric + " value=" + format_value(f.value) +
                           " unit=" + f.unit);
            }
        }
    }

    std::map<std::string, std::map<std::string, double>> medians;
    for (const auto& subject : opt.subjects) {
        for (const auto& [metric, values] : figures[subject.name]) {
            medians[subject.name][metric] = median(values);
            print_line("kind=figure subject=" + subject.name + " metric=" + metric +
                       " value=" + format_value(median(values)) + " unit=" + units[metric] +
                       " runs=" + std::to_string(values.size()));
        }
    }

    const std::set<std::string> baselines{opt.demand_baseline, opt.cadence_baseline,
                                          opt.flash_baseline, opt.terminal_baseline};
    // The terminal's figure beside every ratio: what the program a user
    // might use instead achieves against the same baseline.
    auto terminal_note = [&](const std::string& metric, const std::string& baseline,
                             const char* base_metric) -> std::string {
        if (!medians.count(opt.terminal_baseline)) return "";
        auto& terminal = medians[opt.terminal_baseline];
        if (!terminal.count(metric)) return "";
        std::string note = " " + opt.terminal_baseline + "_value=" + format_value(terminal[metric]);
        if (!baseline.empty() && medians.count(baseline) && medians[baseline].count(base_metric) &&
            medians[baseline][base_metric] != 0)
            note += " " + opt.terminal_baseline +
                    "_ratio=" + format_value(terminal[metric] / medians[baseline][base_metric]);
        return note;
    };
    const char* compared[] = {"startup_first_paint", "startup_title_line", "key_latency_median",
                              "key_latency_p90",     "idle_cpu",           "idle_context_switches",
                              "idle_redraws",        "resident_memory"};
    for (const auto& subject : opt.subjects) {
        if (baselines.count(subject.name)) continue;
        for (const auto& baseline : opt.subjects) {
            if (!baselines.count(baseline.name) || baseline.name == opt.terminal_baseline) continue;
            for (const char* metric : compared) {
                auto& mine = medians[subject.name];
                auto& theirs = medians[baseline.name];
                if (!mine.count(metric) || !theirs.count(metric) || theirs[metric] == 0) continue;
                print_line("kind=ratio subject=" + subject.name + " metric=" + metric +
                           " baseline=" + baseline.name +
                           " value=" + format_value(mine[metric] / theirs[metric]) +
                           terminal_note(metric, baseline.name, metric));
            }
        }
        // Start-up varies from round to round with the whole machine: the
        // ratio of the two starts of each round, the subject's and the
        // baseline's a few seconds apart, and the median of those ratios with
        // its quartiles show how far the medians' ratio can be trusted.
        if (by_run[subject.name].count("startup_title_line") &&
            by_run[opt.demand_baseline].count("startup_title_line")) {
            std::vector<double> paired;
            for (const auto& [run, value] : by_run[subject.name]["startup_title_line"]) {
                auto& theirs = by_run[opt.demand_baseline]["startup_title_line"];
                if (theirs.count(run) && theirs[run] > 0) paired.push_back(value / theirs[run]);
            }
            if (!paired.empty()) {
                std::sort(paired.begin(), paired.end());
                auto quartile = [&](double q) {
                    return paired[static_cast<size_t>(
                        std::lround(q * static_cast<double>(paired.size() - 1)))];
                };
                print_line("kind=ratio subject=" + subject.name +
                           " metric=startup_title_line baseline=" + opt.demand_baseline +
                           " by=round value=" + format_value(median(paired)) + " q1=" +
                           format_value(quartile(0.25)) + " q3=" + format_value(quartile(0.75)) +
                           " rounds=" + std::to_string(paired.size()));
            }
        }
        // The earlier start-up rule, kept to compare with older figures: the
        // title line against the minimal program's first paint, which for a
        // window with a background is the map's clear, before its first frame.
        auto& mine = medians[subject.name];
        auto& demand = medians[opt.demand_baseline];
        if (mine.count("startup_title_line") && demand.count("startup_first_paint") &&
            demand["startup_first_paint"] != 0)
            print_line(
                "kind=ratio subject=" + subject.name + " metric=startup_title_line baseline=" +
                opt.demand_baseline + " base_metric=startup_first_paint value=" +
                format_value(mine["startup_title_line"] / demand["startup_first_paint"]) +
                terminal_note("startup_title_line", opt.demand_baseline, "startup_first_paint"));
    }

    const target_rule rules[] = {
        // The minimal program redraws its whole window for every key; the
        // calculator draws only the rows that changed, and is held to less.
        {"key_latency_median_vs_demand", "key_latency_median", &opt.demand_baseline, nullptr, 0.6,
         "ratio"},
        {"key_latency_p90_vs_demand", "key_latency_p90", &opt.demand_baseline, nullptr, 0.8,
         "ratio"},
        {"idle_cpu_vs_flash", "idle_cpu", &opt.flash_baseline, nullptr, 0.6, "ratio"},
        {"idle_wakeups", "idle_context_switches", nullptr, nullptr, 150.0, "per_s"},
        // Like with like: the first screen of each, both timed by the same
        // rule (the calculator's and the minimal program's first frame both
        // show it).
        {"startup_title_line_vs_demand", "startup_title_line", &opt.demand_baseline, nullptr, 1.1,
         "ratio"},
        {"resident_memory_vs_demand", "resident_memory", &opt.demand_baseline, nullptr, 1.05,
         "ratio"},
        // Subjects that run in a terminal, against the terminal running the
        // shell's dialogue.
        {"key_latency_median_vs_terminal", "key_latency_median", &opt.terminal_baseline, nullptr,
         1.3, "ratio"},
    };
    for (const auto& subject : opt.subjects) {
        if (baselines.count(subject.name)) continue;
        auto& mine = medians[subject.name];
        const bool in_terminal = subject.name.find("terminal") != std::string::npos;
        for (const auto& rule : rules) {
            if (!mine.count(rule.metric)) continue;
            if ((rule.baseline == &opt.terminal_baseline) != in_terminal) continue;
            double value = mine[rule.metric];
            std::string baseline_name;
            const char* base_metric = rule.base_metric ? rule.base_metric : rule.metric;
            if (rule.baseline) {
                auto& theirs = medians[*rule.baseline];
                if (!theirs.count(base_metric) || theirs[base_metric] == 0) continue;
                value /= theirs[base_metric];
                baseline_name = *rule.baseline;
            }
            print_line("kind=target subject=" + subject.name + " target=" + rule.name +
                       " value=" + format_value(value) + " limit=" + format_value(rule.limit) +
                       " unit=" + rule.unit +
                       " result=" + (value <= rule.limit ? "met" : "missed") +
                       terminal_note(rule.metric, baseline_name, base_metric));
        }
    }
    return all_ok ? 0 : 1;
}
