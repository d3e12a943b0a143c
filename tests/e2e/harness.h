// End-to-end harness: a private Xvfb, the program under test started in it,
// and an Xlib/XTest client that finds the program's window, types into it,
// reads its pixels back and decodes them into 80 x 25 text cells with the
// program's own glyphs and colours.
//
// Every wait polls with a deadline; deadlines are multiplied by
// VORENDIL_E2E_TIME_SCALE (the sanitizer builds set it) so that nothing
// sleeps a fixed time and nothing hangs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "text_font.h"

// Xlib types without Xlib's macros in every test file.
typedef struct _XDisplay Display;
typedef unsigned long XID_t;

namespace e2e {

int64_t now_ms();
void sleep_ms(int ms);
// An integer setting from the environment, or fallback.
int env_int(const char* name, int fallback);
// Deadline multiplier: VORENDIL_E2E_TIME_SCALE for slow (sanitizer) builds,
// times load_scale(); at least 1.
double time_scale();
// Threads wanting a processor per processor this process may use (the
// one-minute load average, or the threads runnable now when more), at
// least 1.
double load_scale();
// ms scaled by time_scale().
int scaled(int ms);
// Repetitions of the repeated checks (VORENDIL_E2E_REPEAT).
int repetitions();

// An Xvfb of its own, on a free display picked by -displayfd.
class xvfb_server {
  public:
    xvfb_server() = default;
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;
    ~xvfb_server();
    // with_gl false starts the server without its GLX extension: a display
    // that offers no OpenGL mode at all.
    // resets false is -noreset; true lets the server reset itself whenever
    // its last client leaves, as a bare X server does. extra_args go to Xvfb.
    bool start(int width, int height, std::string* error, bool with_gl = true, bool resets = false,
               const std::vector<std::string>& extra_args = {});
    const std::string& display_name() const { return name_; }
    pid_t pid() const { return pid_; }
    // SIGKILL, as a crashing server dies; waits until it has gone. Its
    // display's name stays taken until this object goes: no other server
    // gets it, and connections to it are refused.
    void kill_now();
    // Whether some process holds the display's name (its local socket).
    static bool display_name_taken(const std::string& display_name);

  private:
    pid_t pid_ = -1;
    std::string name_;
    int held_name_ = -1; // the killed server's name, bound by this process
};

// How a child is started, beyond its arguments.
struct launch_options {
    // Standard input, output and error closed (the output files stay empty).
    bool close_standard_streams = false;
};

// How long the threads of some processes wait, runnable, for a processor
// over a span of looks (the kernel's schedstat run-queue delay of each
// thread, from its first look to its last, added over the threads): the
// time a busy machine kept them from running. Threads that end between
// looks count up to their last look.
class processor_waits {
  public:
    // Reads the waits of every thread of process pid now.
    void look(pid_t pid);
    // The waits so far in milliseconds; -1 when the kernel said nothing.
    int64_t total_ms() const;

  private:
    std::map<long, std::pair<long long, long long>> threads_; // first, last (ns)
};

// The program under test as a child process, its output kept in files.
class child_process {
  public:
    child_process() = default;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    // Kills the child and its process group if it is still running. The
    // child (like the Xvfb) also gets SIGKILL when the test process dies.
    ~child_process();
    // An empty display starts the child without DISPLAY in its environment.
    bool start(const std::string& path, const std::vector<std::string>& args,
               const std::string& display, std::string* error,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const launch_options& options = {});
    pid_t pid() const { return pid_; }
    // False once the child has exited (and been reaped).
    bool running();
    // Waits up to ms for the child to end; true when it has.
    bool wait_exit(int ms);
    // When it ended: the time (now_ms) at which the reap was seen. It ended
    // after alive_seen_ms(), the time just before the last look that still
    // found it running: a late look makes exit_seen_ms() late, never this.
    int64_t exit_seen_ms() const { return exit_seen_ms_; }
    int64_t alive_seen_ms() const { return alive_seen_ms_; }
    // Exit code, or -1 when it was ended by a signal.
    int exit_code() const { return exit_code_; }
    int term_signal() const { return term_signal_; }
    std::string error_output() const;
    std::string standard_output() const;
    // SIGKILL to the child's process group, then reaps it.
    void kill_now();
    // True once the child has begun to end: its main thread is in the
    // kernel's exit (which closes the process's files, its X connections
    // among them, only after every thread has stopped running its own
    // code), or it is a zombie, or reaped. False while it runs its code.
    bool ending() const;
    // For a failure message: whether the child runs, and if so each of its
    // threads' name, state and the kernel function it waits in (from
    // /proc), then its standard error so far.
    std::string state_report();
    // Resident memory of the running child from /proc (VmRSS), in KiB; -1
    // when it cannot be read.
    long resident_kib() const;

  private:
    void record_exit(int status);
    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_code_ = -1, term_signal_ = 0;
    int64_t exit_seen_ms_ = 0, alive_seen_ms_ = 0;
    std::string dir_;
};

struct image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row after row
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

struct window_geometry {
    bool exists = false;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
};

struct top_window {
    XID_t id;
    std::string title;
    window_geometry geometry;
};

// One Xlib connection to the test's server.
class x_client {
  public:
    x_client() = default;
    x_client(const x_client&) = delete;
    x_client& operator=(const x_client&) = delete;
    ~x_client();
    bool open(const std::string& display);
    // Closes the connection (before the server is killed, which would end
    // this process through Xlib's lost-connection handler).
    void close();
    Display* display() const { return dpy_; }

    // Direct children of the root with their titles (_NET_WM_NAME, else WM_NAME).
    std::vector<top_window> top_windows();
    // Every window of the tree titled title, however deep (a window
    // manager puts the clients into frames of its own).
    std::vector<XID_t> windows_titled(const std::string& title);
    // The first viewable window titled title (owned by pid when pid > 0,
    // through X-Resource), at any depth, waiting up to timeout_ms; 0 when none.
    XID_t wait_window(const std::string& title, pid_t pid, int timeout_ms);
    // The pid of the client that created w, through X-Resource; 0 if unknown.
    pid_t window_pid(XID_t w);
    window_geometry geometry(XID_t w);
    // Reads pixels of w (the whole window when width < 0). False on failure.
    bool capture(XID_t w, image* out, int x = 0, int y = 0, int width = -1, int height = -1);
    XID_t root() const;
    int screen_width() const;
    int screen_height() const;

    void focus(XID_t w);
    // XTest pointer: to a point of w (window coordinates), and a button
    // (1 left, 2 middle) going down or up.
    void pointer_to(XID_t w, int x, int y);
    void button(int number, bool down);
    // A keycode with no keysym, given keysym (before the program starts:
    // clients read the keyboard map when they connect); 0 when none is free.
    int map_spare_key(unsigned long keysym);
    // The server's resource string (what xrdb sets), read by clients that
    // connect afterwards.
    void set_resources(const std::string& text);
    // Gives the first RandR monitor a physical size in millimetres.
    bool set_monitor_millimetres(int width_mm, int height_mm);
    void raise(XID_t w);
    // A raw XTest key event on a keycode: right-hand modifiers alone.
    void key_code(int code, bool down);
    int keycode_of(unsigned long keysym);
    void key(unsigned long keysym, bool down);
    // Press and release, with Shift when the keysym needs it.
    void tap(unsigned long keysym);
    // Types text character by character (Latin-1 keysyms; '\n' is Return).
    void type_text(const std::string& text, int gap_ms = 15);
    // Ctrl or Alt (left) held around one tap.
    void tap_with(unsigned long modifier, unsigned long keysym);

    // WM_DELETE_WINDOW as a window manager sends it: a round trip first and
    // XSync after, without which a send can be lost.
    void send_delete(XID_t w);
    void resize(XID_t w, int width, int height);
    // As another client would: XDestroyWindow, and XKillClient of the
    // client that created w.
    void destroy_window(XID_t w);
    void kill_client(XID_t w);
    void sync();

  private:
    Display* dpy_ = nullptr;
};

// One decoded text cell. ch is -1 when the pixels match no glyph in two
// text colours; fg is -1 for a cell of one colour (a blank).
struct cell {
    int ch = -1;
    int fg = -1, bg = -1;
    bool cursor = false; // matched only with its pixel row 14 lit in fg
};

struct text_screen {
    int columns = 80, rows = 25;
    std::vector<cell> cells;
    const cell& at(int row, int column) const {
        return cells[static_cast<size_t>((row - 1) * columns + (column - 1))];
    }
    // Row (1-based) as text; an undecodable cell reads as '\x1a'.
    std::string row_text(int row) const;
    // Without trailing blanks.
    std::string row_trimmed(int row) const;
    // Every row, numbered, for failure messages.
    std::string dump() const;
};

// Decodes the 8x16 cells of a text screen whose top-left pixel is (ox, oy).
text_screen decode_screen(const image& img, const text_font& font, int columns = 80, int rows = 25,
                          int ox = 0, int oy = 0);
// Pixels of one 8x16 cell as drawn with character ch and attribute attr.
void render_cell(const text_font& font, int ch, int attr, bool cursor, uint32_t* out, int stride);
// Number of pixels of text row `row` (1-based) that differ from the row drawn
// with text (padded with blanks) in attribute attr; cells listed in
// either_cursor may show the cursor line or not.
int row_mismatches(const image& img, const text_font& font, int row, const std::string& text,
                   int attr, const std::vector<int>& either_cursor = {});
// True when pixel row 14 of the cell is lit all across in a colour other
// than the cell's glyph would give there: the start-up cursor.
bool cursor_lit(const image& img, const text_font& font, int row, int column);

// Runs an X client (setxkbmap, xclip) on display with input on its standard
// input, waiting up to timeout_ms for it (not for processes it leaves in the
// background); its exit code, -1 when it had to be killed. Its standard
// output is left in *output when given.
int run_client(const std::string& display, const std::vector<std::string>& argv,
               const std::string& input, std::string* output, int timeout_ms);

// The picture an n-times scaled window shows at 1 x: every n x n block must
// be of one colour; the blocks that are not are counted in *mixed_blocks.
image unscaled(const image& scaled_image, int n, int* mixed_blocks);

// A started program in its own server, with its window found.
class session {
  public:
    session() = default;
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    // Starts Xvfb, then the program, and waits for its window.
    bool start(const std::string& program, const std::vector<std::string>& args, std::string* error,
               const std::string& title = "Untitled", const launch_options& options = {});
    // Starts Xvfb alone (before a window manager or anything else), of the
    // given size and with extra Xvfb arguments.
    bool start_server(std::string* error, int width = 1280, int height = 1024,
                      const std::vector<std::string>& xvfb_args = {});
    // Starts a window manager in the server (argv[0] looked up in PATH) and
    // waits until it manages the root window. It ends with the session.
    bool start_window_manager(const std::vector<std::string>& argv, std::string* error);
    const std::string& display_name() const { return server_.display_name(); }
    // Environment the next launch adds for the program.
    void set_program_env(std::vector<std::pair<std::string, std::string>> env) {
        env_ = std::move(env);
    }
    // Starts the program again in the same server (the previous run must
    // have ended; it is killed otherwise) and waits for its window.
    bool launch(const std::string& program, const std::vector<std::string>& args,
                std::string* error, const std::string& title = "Untitled",
                const launch_options& options = {});
    // Kills the X server under the running program (this session's own
    // connection is closed first). The session cannot be used for X after.
    void kill_server();
    x_client& x() { return x_; }
    child_process& process() { return *process_; }
    pid_t server_pid() const { return server_.pid(); }
    XID_t window() const { return window_; }
    const text_font& font() const { return program_font(); }

    bool capture(image* out);
    text_screen screen();
    // Polls the screen until pred holds; false at the deadline. The last
    // screen seen is left in *last.
    bool wait_screen(const std::function<bool(const text_screen&)>& pred, int timeout_ms,
                     text_screen* last = nullptr);
    bool wait_row(int row, const std::string& text, int timeout_ms, text_screen* last = nullptr);
    // Focuses the window, then types.
    void type(const std::string& text, int gap_ms = 15);
    void tap(unsigned long keysym);
    void close_window() { x_.send_delete(window_); }
    // A message box (SDL's, shown from a child of the program) titled title;
    // 0 when none appears within timeout_ms.
    XID_t wait_box(const std::string& title, int timeout_ms) {
        return x_.wait_window(title, 0, timeout_ms);
    }
    // Focuses the box and answers it with a key (Return or Escape): SDL acts
    // on the release after a press.
    void answer_box(XID_t box, unsigned long keysym) {
        x_.focus(box);
        x_.tap(keysym);
    }
    // Clicks button `index` of the box, counted from the left (Yes 0, No 1),
    // found in its pixels; the box is raised first (it may have mapped
    // under the program's window). False when no such button was found.
    bool click_box_button(XID_t box, int index);

    // Watches the cursor line of one cell for duration_ms, polling as fast as
    // the server answers; the times (now_ms) at which it lit and went dark.
    // A change happened between two looks at the cell: after the last look
    // that still saw the old picture began and before the first that saw the
    // new one ended. Each edge keeps both times, so that a bound can allow
    // for how late the looks were.
    struct flashes {
        struct edge {
            int64_t after, by; // the change came within [after, by]
            bool lit;          // lit from then on
        };
        std::vector<edge> edges;        // in order
        std::vector<int64_t> lit, dark; // the edges' "by" times, by kind
        int samples = 0;
        // The runs between consecutive edges: the shortest and the longest
        // each can have been.
        struct run {
            int64_t shortest, longest;
            bool lit;
        };
        std::vector<run> runs() const;
        // From the first edge to the last, over runs().size() runs.
        run span() const;
        // How far the edges stray from one every phase_ms, over all the
        // runs: by how much they can be sooner (short_by) and later
        // (long_by) than that, each as the least it can have been. A cadence
        // kept by the clock shows a late edge late without moving the next,
        // so an edge shown late at either end of the watch would shorten or
        // lengthen the whole span by its lateness; short_by is judged from
        // whichever of the first two edges was less late, long_by up to
        // whichever of the last two was. 0 or less when the cadence holds
        // exactly.
        struct stray {
            int64_t short_by, long_by;
        };
        stray against(double phase_ms) const;
    };
    flashes watch_cursor(int row, int column, int duration_ms);

    // Judges how the window went, just after it was seen unmapped
    // (window_exists) or gone while the process had not been reaped. It may
    // go only with the program's connection, which the kernel closes once
    // every thread of the ending process has stopped running the program's
    // code. Judged by what the server and then the kernel say, in that
    // order, not by how long the process took to be reaped after (on a busy
    // machine the end of a process of many threads waits its turn for
    // processors): "" when it went with the connection as the process
    // ended; else what the program did.
    std::string window_loss(bool window_exists);

    // Counts the program's redraws that reach the window over duration_ms:
    // the damage reports (XDamage) on it, one per buffer swap. -1 when the
    // server has no DAMAGE extension.
    int count_redraws(int duration_ms);

  private:
    std::string launch_report(const std::string& title);
    xvfb_server server_;
    std::unique_ptr<child_process> manager_;
    std::unique_ptr<child_process> process_ = std::make_unique<child_process>();
    x_client x_;
    XID_t window_ = 0;
    std::vector<std::pair<std::string, std::string>> env_;
};

// Writes img as a PNG file; false when it cannot be written.
bool save_png(const image& img, const std::string& path);
// Runs a command through the shell, waiting for it; its exit code (-1 when
// it could not run or was killed) and, when output is given, its standard
// output.
int run_command(const std::string& command, std::string* output = nullptr);

// The program under test and the stand-in, from the environment CTest sets.
std::string program_path();
std::string standin_path();

} // namespace e2e
