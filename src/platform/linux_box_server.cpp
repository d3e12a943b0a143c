// Message boxes shown by a helper process forked while the program is still
// single-threaded.
//
// SDL shows an X11 box in a child that it forks from whichever thread asks.
// A child of a threaded process inherits every lock as it was at that moment,
// held or not, and the box's child allocates, opens a display and loads
// libraries: if another thread held the allocator's lock (the sanitizers'
// allocators do not guard fork), the loader's lock or the display library's, the child waits
// for ever and the box never appears. So every box is asked of a server
// forked by install_linux_platform, before any thread or display exists. For
// each request the server (one thread, no allocation) forks a worker that
// calls SDL, whose own fork then comes from a single-threaded process too.
//
// Each request travels on a SOCK_SEQPACKET socket with its own reply socket
// attached (SCM_RIGHTS), so boxes from several threads are shown side by
// side and each asker waits only for its own answer. Server, worker and
// SDL's child each die with their parent (PR_SET_PDEATHSIG), so a box still
// open when the program ends goes with it.
#include "platform/linux_box_server.h"
#include "platform/platform.h"

#include <SDL2/SDL_messagebox.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

[[noreturn]] void serve(int socket, pid_t parent);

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

void box_server_start() {
    if (server_socket.load(std::memory_order_acquire) >= 0) return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return;
    }
    if (pid == 0) {
        close(pair[0]);
        serve(pair[1], parent);
    }
    close(pair[1]);
    server_socket.store(pair[0], std::memory_order_release);
}

bool box_server_show(const char* title, const char* text, bool yes_no, int* pressed) {
    int server = server_socket.load(std::memory_order_acquire);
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

[[noreturn]] void serve(int socket, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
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
            prctl(PR_SET_PDEATHSIG, SIGKILL);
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
