// The window's identity, set on the window just before FreeGLUT maps it.
#include "window/window_identity.h"

#include "window/window_icon.h"
#include "window/window_rules.h"
#include "window/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The icon of WM_HINTS, for window managers and pagers that only read the
// old way: one pixmap of this size.
constexpr int pixmap_icon_size = 32;

struct armed_identity {
    std::atomic<bool> armed{false};
    std::thread::id thread; // the thread that creates the window
    window_identity identity;
    std::vector<std::string> command; // a copy: the toolkit rewrites argv
};
armed_identity pending;

// Xlib keeps the atoms a connection has interned: after this one round trip
// every atom() below is answered without asking the server.
void intern_identity_atoms(Display* display) {
    static const char* const names[] = {"UTF8_STRING",
                                        "_NET_WM_NAME",
                                        "_NET_WM_ICON_NAME",
                                        "_NET_WM_WINDOW_TYPE",
                                        "_NET_WM_WINDOW_TYPE_NORMAL",
                                        "_NET_WM_PID",
                                        "WM_PROTOCOLS",
                                        "_NET_WM_PING",
                                        "_NET_WM_ICON"};
    constexpr int count = static_cast<int>(sizeof names / sizeof names[0]);
    Atom atoms[count];
    XInternAtoms(display, const_cast<char**>(names), count, False, atoms);
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

void set_utf8(Display* display, Window window, const char* property, const std::string& text) {
    XChangeProperty(display, window, atom(display, property), atom(display, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
}

void set_cardinals(Display* display, Window window, const char* property, Atom type,
                   const std::vector<long>& values) {
    // Format-32 data goes to Xlib as longs, whatever their width.
    XChangeProperty(display, window, atom(display, property), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

void set_names(Display* display, Window window) {
    XClassHint class_hint;
    char name[] = "vorendil", class_name[] = "Vorendil";
    class_hint.res_name = name;
    class_hint.res_class = class_name;
    XSetClassHint(display, window, &class_hint);

    // _NET_WM_NAME carries the same text as the WM_NAME the toolkit set.
    char* title = nullptr;
    if (XFetchName(display, window, &title) && title) {
        const std::string utf8 = latin1_to_utf8(title);
        set_utf8(display, window, "_NET_WM_NAME", utf8);
        set_utf8(display, window, "_NET_WM_ICON_NAME", utf8);
        XFree(title);
    }
    set_cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                  {static_cast<long>(atom(display, "_NET_WM_WINDOW_TYPE_NORMAL"))});

    std::vector<char*> command;
    for (std::string& word : pending.command) command.push_back(word.data());
    XSetCommand(display, window, command.data(), static_cast<int>(command.size()));
    // _NET_WM_PID is only meaningful with the machine it belongs to.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        char* hosts[] = {host};
        XTextProperty machine;
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
            set_cardinals(display, window, "_NET_WM_PID", XA_CARDINAL,
                          {static_cast<long>(getpid())});
        }
    }
}

void set_size_hints(Display* display, Window window, const window_identity& identity) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, hints, &supplied)) hints->flags = 0;
    // Fixed size: a stacking manager offers no resizing, a tiling one
    // floats the window at its size.
    hints->flags |= PSize | PMinSize | PMaxSize;
    hints->width = hints->min_width = hints->max_width = identity.width;
    hints->height = hints->min_height = hints->max_height = identity.height;
    // Under a window manager the position is the manager's to choose.
    if (identity.window_manager) hints->flags &= ~(USPosition | PPosition);
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

// _NET_WM_ICON: for each size its width, its height, then its pixels.
void set_net_icon(Display* display, Window window) {
    std::vector<long> data;
    size_t words = 0;
    for (int i = 0; i < window_icon_count; ++i)
        words += 2 + static_cast<size_t>(window_icons[i].size) *
                         static_cast<size_t>(window_icons[i].size);
    data.reserve(words);
    for (int i = 0; i < window_icon_count; ++i) {
        const window_icon& icon = window_icons[i];
        data.push_back(icon.size);
        data.push_back(icon.size);
        for (int p = 0; p < icon.size * icon.size; ++p) data.push_back(icon.argb[p]);
    }
    set_cardinals(display, window, "_NET_WM_ICON", XA_CARDINAL, data);
}

int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

// The pixmap of WM_HINTS in the screen's own format; none on a visual that
// is not true colour.
Pixmap icon_pixmap(Display* display, Window window) {
    const window_icon* icon = nullptr;
    for (int i = 0; i < window_icon_count; ++i)
        if (window_icons[i].size == pixmap_icon_size) icon = &window_icons[i];
    XWindowAttributes attributes{};
    if (!icon || !XGetWindowAttributes(display, window, &attributes)) return None;
    Visual* visual = DefaultVisualOfScreen(attributes.screen);
    const int depth = DefaultDepthOfScreen(attributes.screen);
    if (visual->c_class != TrueColor || depth < 15) return None;
    const int size = icon->size;
    auto* bits = static_cast<char*>(std::calloc(static_cast<size_t>(size * size), 4));
    if (!bits) return None;
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, bits,
                                 static_cast<unsigned>(size), static_cast<unsigned>(size), 32, 0);
    if (!image) {
        std::free(bits);
        return None;
    }
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint32_t argb = icon->argb[y * size + x];
            unsigned long pixel = 0;
            for (int c = 0; c < 3; ++c) {
                const unsigned long component = (argb >> (16 - 8 * c)) & 0xFF;
                const int shift = mask_shift(masks[c]);
                const unsigned long width_mask = masks[c] >> shift;
                pixel |= ((component * width_mask + 127) / 255) << shift;
            }
            XPutPixel(image, x, y, pixel);
        }
    Pixmap pixmap =
        XCreatePixmap(display, RootWindowOfScreen(attributes.screen), static_cast<unsigned>(size),
                      static_cast<unsigned>(size), static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(size),
              static_cast<unsigned>(size));
    XFreeGC(display, gc);
    XDestroyImage(image); // frees bits
    return pixmap;
}

void set_wm_hints(Display* display, Window window) {
    XWMHints* hints = XGetWMHints(display, window);
    XWMHints fresh{};
    XWMHints* h = hints ? hints : &fresh;
    // Keys come to this window: ask for the focus.
    h->flags |= InputHint;
    h->input = True;
    // The pixmap lives as long as the window: the process.
    Pixmap pixmap = icon_pixmap(display, window);
    if (pixmap != None) {
        h->flags |= IconPixmapHint;
        h->icon_pixmap = pixmap;
    }
    XSetWMHints(display, window, h);
    if (hints) XFree(hints);
}

// What a window manager's ping looks like on the window's connection:
// written once before the first map, read by every XNextEvent after.
struct ping_record {
    std::atomic<Display*> display{nullptr};
    Atom protocols = None, ping = None;
};
ping_record ping;

// _NET_WM_PING beside the toolkit's WM_DELETE_WINDOW: a window manager
// that pings can tell a window that answers from a hung one.
void offer_ping(Display* display, Window window) {
    ping.protocols = atom(display, "WM_PROTOCOLS");
    ping.ping = atom(display, "_NET_WM_PING");
    ping.display.store(display, std::memory_order_release);
    Atom* listed = nullptr;
    int count = 0;
    std::vector<Atom> protocols;
    if (XGetWMProtocols(display, window, &listed, &count) && listed) {
        protocols.assign(listed, listed + count);
        XFree(listed);
    }
    if (std::find(protocols.begin(), protocols.end(), ping.ping) == protocols.end())
        protocols.push_back(ping.ping);
    XSetWMProtocols(display, window, protocols.data(), static_cast<int>(protocols.size()));
}

// The window the identity went to, for its icon; main thread only.
struct icon_owed {
    Display* display = nullptr;
    Window window = 0;
};
icon_owed owed_icon;

void apply_identity(Display* display, Window window) {
    intern_identity_atoms(display);
    set_names(display, window);
    offer_ping(display, window);
    set_size_hints(display, window, pending.identity);
    set_wm_hints(display, window);
    // _NET_WM_ICON (96 KB) follows the first frame: the server would read
    // and store all of it between the map and the first frame, and no
    // window manager places a window by its icon.
    owed_icon = {display, window};
}

} // namespace

void window_identity_arm(const window_identity& identity) {
    pending.identity = identity;
    pending.command.clear();
    for (int i = 0; i < identity.argc; ++i) pending.command.emplace_back(identity.argv[i]);
    pending.thread = std::this_thread::get_id();
    pending.armed.store(true, std::memory_order_release);
}

void window_identity_disarm(void* display, unsigned long window) {
    if (pending.armed.exchange(false, std::memory_order_acq_rel) && display && window)
        apply_identity(static_cast<Display*>(display), window);
}

void window_identity_set_icon() {
    if (!owed_icon.display) return;
    set_net_icon(owed_icon.display, owed_icon.window);
    XFlush(owed_icon.display);
    owed_icon = {};
}

// Every XMapWindow of the process (FreeGLUT's among them) comes here first:
// the executable's definition is found before libX11's. The one the window
// code armed for gets the identity first; all go on to libX11's own.
extern "C" int XMapWindow(Display* display, Window window) {
    using map_window = int (*)(Display*, Window);
    static const auto real = reinterpret_cast<map_window>(dlsym(RTLD_NEXT, "XMapWindow"));
    if (pending.armed.load(std::memory_order_acquire) &&
        pending.thread == std::this_thread::get_id() &&
        pending.armed.exchange(false, std::memory_order_acq_rel))
        apply_identity(display, window);
    return real ? real(display, window) : 0;
}

// Every XNextEvent of the process comes here first too. The toolkit's loop
// reads the window's events with it and knows neither pings nor selection
// requests (it passes over them). A ping is answered here, on the
// connection and thread that read it, as the window manager asks (sent
// back to the root window): the answer says what the ping asks, that the
// window's event loop runs. Selection requests go to the selection code,
// which answers them at once.
extern "C" int XNextEvent(Display* display, XEvent* event) {
    using next_event = int (*)(Display*, XEvent*);
    static const auto real = reinterpret_cast<next_event>(dlsym(RTLD_NEXT, "XNextEvent"));
    const int result = real ? real(display, event) : 0;
    if (display != ping.display.load(std::memory_order_acquire)) return result;
    // Other clients' requests of the selections this connection owns.
    if (event->type == SelectionRequest || event->type == SelectionClear) {
        x11_selection_event(*event);
        return result;
    }
    if (event->type == ClientMessage && event->xclient.message_type == ping.protocols &&
        event->xclient.format == 32 && static_cast<Atom>(event->xclient.data.l[0]) == ping.ping) {
        XEvent reply = *event;
        const Window root = DefaultRootWindow(display);
        reply.xclient.window = root;
        XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
        XFlush(display);
    }
    return result;
}
