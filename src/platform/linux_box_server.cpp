// Message boxes shown by a helper process of their own.
//
// SDL shows an X11 box in a child that it forks from whichever thread asks.
// A child of a threaded process inherits every lock as it was at that moment,
// held or not, and the box's child allocates, opens a display and loads
// libraries: if another thread held the allocator's lock (the sanitizers'
// allocators do not guard fork), the loader's lock or the display library's, the child waits
// for ever and the box never appears. So every box is asked of a server
// process that is single-threaded: the program's own executable started
// afresh (posix_spawn, which execs at once and is safe from any thread) when
// the first box is asked for. A program that never shows a box never starts
// it, and its start-up does not wait for it. For each request the server
// (one thread, no allocation) forks a worker that calls SDL, whose own fork
// then comes from a single-threaded process too.
//
// Each request travels on a SOCK_SEQPACKET socket with its own reply socket
// attached (SCM_RIGHTS), so boxes from several threads are shown side by
// side and each asker waits only for its own answer. The server ends when
// the program's end of the socket closes, however the program ended; worker
// and SDL's child die with their parent (PR_SET_PDEATHSIG), so a box still
// open when the program ends goes with it.
#include "platform/linux_box_server.h"
#include "platform/platform.h"

#include <SDL2/SDL_messagebox.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// title and text with their NULs, behind the header.
constexpr size_t request_capacity = 65536;
struct request_header {
    int32_t buttons; // 0 OK, 1 Yes/No
    uint32_t title_length, text_length;
};

std::atomic<int> server_socket{-1};

// How the server is started: the descriptor its socket is given and the
// word that tells the executable to serve boxes instead of running.
constexpr int server_descriptor = 3;
constexpr char server_word[] = "--vorendil-box-server";
constexpr char server_name[] = "vorendil-box";

[[noreturn]] void serve(int socket);

} // namespace

namespace {

// SDL is opened when the first box is shown, not when the program starts:
// of the libraries the program uses it brings the most of its own (sound,
// Wayland, D-Bus and more), and mapping them all costs every start a few
// milliseconds for a box that is rarely shown. Null when SDL is missing.
using show_message_box_function = int (*)(const SDL_MessageBoxData*, int*);
show_message_box_function sdl_show_message_box() {
    static const show_message_box_function function = []() -> show_message_box_function {
        void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!sdl) return nullptr;
        return reinterpret_cast<show_message_box_function>(dlsym(sdl, "SDL_ShowMessageBox"));
    }();
    return function;
}

} // namespace

int show_sdl_box(const char* title, const char* text, bool yes_no) {
    // Return answers the first button (OK or Yes). Escape answers OK, but
    // nothing in the Yes/No box: that box has no Cancel, and No ends the
    // program, which one stray key must not do.
    const SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1,
         "OK"}};
    const SDL_MessageBoxButtonData yes_no_buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 2, "Yes"}, {0, 3, "No"}};
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.title = title;
    data.message = text;
    data.numbuttons = yes_no ? 2 : 1;
    data.buttons = yes_no ? yes_no_buttons : ok;
    show_message_box_function show = sdl_show_message_box();
    int pressed = -1;
    if (!show || show(&data, &pressed) != 0) return -1;
    // Shown, then closed through the window manager without a button.
    if (pressed < 0) return 0;
    return pressed;
}

namespace {

std::mutex starting;  // one server, however many threads ask at once
pid_t server_pid = 0; // under starting

// Starts the server unless it runs; the socket to it, or -1 when it cannot
// be started (the caller then shows the box itself).
int start_server() {
    std::lock_guard<std::mutex> hold(starting);
    if (int running = server_socket.load(std::memory_order_acquire); running >= 0) return running;
    // A server that died (killed by hand, say) is reaped before its next.
    if (server_pid > 0) waitpid(server_pid, nullptr, WNOHANG);
    server_pid = 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Only the server's end crosses the exec, at its fixed number.
    posix_spawn_file_actions_adddup2(&actions, pair[1], server_descriptor);
    // The asking thread may block signals or the program catch them: the
    // server starts with every signal at its default and none blocked.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[sizeof server_name], word[sizeof server_word];
    std::memcpy(name, server_name, sizeof name);
    std::memcpy(word, server_word, sizeof word);
    char* arguments[] = {name, word, nullptr};
    pid_t pid = 0;
    // /proc/self/exe is this very executable even if its file was replaced
    // or removed since the program started.
    const int failed =
        posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pair[1]);
    if (failed != 0) {
        close(pair[0]);
        return -1;
    }
    server_pid = pid;
    server_socket.store(pair[0], std::memory_order_release);
    return pair[0];
}

// A server that has gone (its socket refuses the request) is replaced once.
void forget_server(int socket) {
    std::lock_guard<std::mutex> hold(starting);
    if (server_socket.compare_exchange_strong(socket, -1, std::memory_order_acq_rel)) close(socket);
}

// The executable started as the server serves boxes before anything else of
// it runs: this runs while the executable's static objects are built, before
// main (glibc hands the arguments to these functions).
[[gnu::constructor]] void serve_if_started_as_server(int argc, char** argv, char**) {
    if (argc != 2 || std::strcmp(argv[0], server_name) != 0 ||
        std::strcmp(argv[1], server_word) != 0)
        return;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(server_descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
        type != SOCK_SEQPACKET)
        return;
    fcntl(server_descriptor, F_SETFD, FD_CLOEXEC);
    serve(server_descriptor);
}

} // namespace

bool box_server_show(const char* title, const char* text, bool yes_no, int* pressed) {
    int server = server_socket.load(std::memory_order_acquire);
    if (server < 0) server = start_server();
    if (server < 0) return false;
    if (!title) title = "";
    if (!text) text = "";
    request_header h{yes_no ? 1 : 0, static_cast<uint32_t>(std::strlen(title)),
                     static_cast<uint32_t>(std::strlen(text))};
    if (sizeof h + h.title_length + 1 + h.text_length + 1 > request_capacity)
        h.text_length = static_cast<uint32_t>(request_capacity - sizeof h - h.title_length - 2);
    int reply[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply) != 0) return false;

    static const char nul = 0;
    iovec parts[5] = {{&h, sizeof h},
                      {const_cast<char*>(title), h.title_length},
                      {const_cast<char*>(&nul), 1},
                      {const_cast<char*>(text), h.text_length},
                      {const_cast<char*>(&nul), 1}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 5;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &reply[1], sizeof(int));
    ssize_t sent = sendmsg(server, &m, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        forget_server(server);
        server = start_server();
        if (server >= 0) sent = sendmsg(server, &m, MSG_NOSIGNAL);
    }
    close(reply[1]);
    if (sent < 0) {
        close(reply[0]);
        return false;
    }
    // The answer may take any time; meanwhile the box-wait hook gets its
    // chance every 10 ms (it may end this thread's wait for good).
    int32_t answer = -1;
    ssize_t got = -1;
    for (;;) {
        pollfd p{reply[0], POLLIN, 0};
        int ready = ::poll(&p, 1, 10);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            platform_box_waiting();
            continue;
        }
        do {
            got = read(reply[0], &answer, sizeof answer);
        } while (got < 0 && errno == EINTR);
        break;
    }
    close(reply[0]);
    // No answer (the worker died): the box could not be shown.
    *pressed = got == static_cast<ssize_t>(sizeof answer) ? answer : -1;
    return true;
}

namespace {

// The helper goes by a name of its own, so that pidof, pgrep and a signal
// meant for the program find the program and not its helper: the process
// name (comm) and the command line /proc shows, which is the memory the
// arguments came in, overwritten in place (its size cannot change).
void take_own_name() {
    prctl(PR_SET_NAME, server_name, 0, 0, 0);
    char* area = program_invocation_name; // argv[0], the start of that memory
    if (!area) return;
    size_t length = 0;
    if (int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            length += static_cast<size_t>(n);
        ::close(fd);
    }
    if (length == 0) return;
    std::memset(area, 0, length);
    std::memcpy(area, server_name, std::min(length - 1, sizeof server_name - 1));
}

// Every process forked here (a worker, and SDL's child of the worker) dies
// with its parent, so that a box goes when the server goes. A parent that
// died before the child could ask leaves the child on its own at once.
pid_t forking_process = 0;

void note_forking_process() {
    forking_process = getpid();
}

void follow_parent() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != forking_process) _exit(0);
}

[[noreturn]] void serve(int socket) {
    take_own_name();
    pthread_atfork(note_forking_process, nullptr, follow_parent);
    if (box_process_prepare) box_process_prepare();
    // Finished workers are reaped by the system; each worker restores the
    // default for SDL, which waits for its own child.
    std::signal(SIGCHLD, SIG_IGN);
    static char buffer[request_capacity];
    for (;;) {
        iovec part{buffer, sizeof buffer - 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
        if (n == 0) _exit(0); // the program has gone
        if (n < 0) {
            if (errno == EINTR) continue;
            _exit(0);
        }
        int reply = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&reply, CMSG_DATA(c), sizeof(int));
        if (reply < 0) continue;
        request_header h;
        if (static_cast<size_t>(n) < sizeof h) {
            close(reply);
            continue;
        }
        std::memcpy(&h, buffer, sizeof h);
        if (sizeof h + h.title_length + 1 + h.text_length + 1 != static_cast<size_t>(n)) {
            close(reply); // no answer: the asker sees a box that could not be shown
            continue;
        }
        const char* title = buffer + sizeof h;
        const char* text = title + h.title_length + 1;
        pid_t worker = fork();
        if (worker == 0) {
            std::signal(SIGCHLD, SIG_DFL);
            close(socket);
            int32_t answer = show_sdl_box(title, text, h.buttons == 1);
            (void)!write(reply, &answer, sizeof answer);
            _exit(0);
        }
        close(reply); // a failed fork leaves the asker with no answer
    }
}

} // namespace
