// How the running program looks to the desktop around it: the window
// manager's ping answered by the window's event loop, and the message-box
// helper process going by a name of its own.
// The test framework first: Xlib defines None and Bool as macros.
#include "program_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

using namespace e2e;

namespace {

using identity = program_test;

TEST_F(identity, a_window_manager_ping_is_answered_at_once) {
    Display* d = s.x().display();
    const Window window = s.window();
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    Atom* listed = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(d, window, &listed, &count));
    bool offered = false;
    for (int i = 0; i < count; ++i) offered = offered || listed[i] == ping;
    if (listed) XFree(listed);
    EXPECT_TRUE(offered) << "WM_PROTOCOLS does not list _NET_WM_PING";

    // As a window manager pings: to the window, answered to the root.
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    for (long serial = 1; serial <= 3; ++serial) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = 1000 + serial; // the ping's time stamp
        e.xclient.data.l[2] = static_cast<long>(window);
        const int64_t sent = now_ms();
        XSendEvent(d, window, False, NoEventMask, &e);
        XSync(d, False);
        bool answered = false;
        while (!answered && now_ms() - sent < scaled(2000)) {
            while (XPending(d) > 0) {
                XEvent reply;
                XNextEvent(d, &reply);
                answered =
                    answered || (reply.type == ClientMessage && reply.xclient.window == root &&
                                 reply.xclient.data.l[0] == static_cast<long>(ping) &&
                                 reply.xclient.data.l[1] == 1000 + serial &&
                                 reply.xclient.data.l[2] == static_cast<long>(window));
            }
            if (!answered) sleep_ms(2);
        }
        ASSERT_TRUE(answered) << "ping " << serial << " not answered within 2 s";
        std::printf("ping %ld answered after %lld ms\n", serial,
                    static_cast<long long>(now_ms() - sent));
    }
    XSelectInput(d, root, 0);
    // And the window still works.
    s.type("3\n");
    EXPECT_TRUE(row_becomes(3, "? 3"));
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose parent is pid, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t p = static_cast<pid_t>(std::atoi(entry->d_name));
        if (p <= 0) continue;
        const std::string stat = read_all("/proc/" + std::to_string(p) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) found.push_back(p);
    }
    closedir(proc);
    return found;
}

// The helper is started with the first box: a run that shows none has no
// other process (nor its memory).
TEST_F(identity, no_helper_runs_before_the_first_box) {
    s.type("3\n");
    ASSERT_TRUE(row_becomes(3, "? 3"));
    EXPECT_TRUE(children_of(s.process().pid()).empty()) << "a helper runs with no box shown";
}

// With a box on the screen (the fault program's runtime error).
using identity_with_box = error_box_test;

TEST_F(identity_with_box, the_box_helper_goes_by_a_name_of_its_own) {
    const XID_t box = s.wait_box("Unhandled Error #5", scaled(10000));
    ASSERT_TRUE(box) << "no box; stderr:\n" << s.process().error_output();
    const pid_t program = s.process().pid();
    const std::string file = faults_path().substr(faults_path().rfind('/') + 1);
    EXPECT_EQ(read_all("/proc/" + std::to_string(program) + "/comm"), file.substr(0, 15) + "\n");
    const std::vector<pid_t> children = children_of(program);
    ASSERT_EQ(children.size(), 1u) << "the program has one helper process";
    const std::string dir = "/proc/" + std::to_string(children[0]);
    EXPECT_EQ(read_all(dir + "/comm"), "vorendil-box\n");
    const std::string command = read_all(dir + "/cmdline");
    EXPECT_EQ(command.substr(0, command.find('\0')), "vorendil-box");
    EXPECT_EQ(command.find_first_not_of('\0', command.find('\0')), std::string::npos)
        << "the helper's command line still holds more words";
    // The program itself keeps its name and words.
    const std::string own = read_all("/proc/" + std::to_string(program) + "/cmdline");
    EXPECT_EQ(own.substr(0, own.find('\0')), faults_path());
    // Yes goes on with the program.
    s.answer_box(box, XK_Return);
    EXPECT_TRUE(wait_prompt(4));
}

} // namespace
