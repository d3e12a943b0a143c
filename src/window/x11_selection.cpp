#include "window/x11_selection.h"

#include "input/paste_queue.h"

#include <X11/Xatom.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// A transfer that has not finished in this time is given up, so a client
// that stopped answering (or never stops sending) cannot block pasting for
// good.
constexpr std::chrono::seconds transfer_limit{5};
// A transfer that has brought nothing for this long is stalled: a new paste
// asked for then cancels it rather than waiting behind it.
constexpr std::chrono::milliseconds stall_limit{1000};
// The most bytes of one paste read from the server: enough UTF-8 for every
// character the paste queue keeps (4 bytes each at most).
constexpr long paste_read_limit = static_cast<long>(paste_capacity) * 4;
// Pastes asked for while one is arriving wait their turn, up to this many.
constexpr int waiting_capacity = 32;

enum class transfer_state { idle, asked, incremental };

struct selection_record {
    Display* display = nullptr;
    Display* glut = nullptr; // FreeGLUT's connection: owns the selections
    Window window = 0;
    Atom primary = None, clipboard = None, targets = None, utf8_string = None, text = None,
         timestamp = None, incremental = None, paste_property = None, time_property = None;

    // What this program offers, and since when (server time).
    std::string offered;
    bool owns_primary = false, owns_clipboard = false;
    bool offer_pending = false; // waiting for a server time to take ownership
    Time owned_since = CurrentTime;
    void (*primary_lost)() = nullptr;
    void (*nothing_offered)() = nullptr;

    // The paste being received. Each transfer has a window of its own for
    // its property, destroyed when it ends: a sender still writing to an
    // abandoned transfer (an endless INCR stream) writes nowhere.
    transfer_state transfer = transfer_state::idle;
    Window transfer_window = 0;
    Atom asked_selection = None, asked_target = None;
    bool primary_next = false;   // CLIPBOARD asked: PRIMARY if it gives nothing
    bool from_clipboard = false; // the paste began on CLIPBOARD (Shift+Insert)
    long bytes_read = 0;
    std::chrono::steady_clock::time_point transfer_started{}, last_progress{};

    paste_source waiting[waiting_capacity] = {};
    int waiting_first = 0, waiting_count = 0;
};
selection_record sel;

paste_start start_paste(Atom selection, bool primary_next);

void close_transfer() {
    if (sel.transfer_window) XDestroyWindow(sel.display, sel.transfer_window);
    sel.transfer_window = 0;
    sel.transfer = transfer_state::idle;
    sel.asked_selection = sel.asked_target = None;
    sel.primary_next = false;
    XFlush(sel.display);
}

// A paste that found nothing to type after all.
void came_to_nothing() {
    const bool tell = sel.from_clipboard;
    sel.from_clipboard = false;
    if (tell && sel.nothing_offered) sel.nothing_offered();
}

paste_start begin(paste_source source) {
    sel.from_clipboard = false;
    if (source == paste_source::primary) return start_paste(sel.primary, false);
    const paste_start start = start_paste(sel.clipboard, true);
    sel.from_clipboard = start == paste_start::started && sel.transfer != transfer_state::idle;
    return start;
}

// The paste has ended, one way or another: the next one waiting begins.
void paste_done() {
    close_transfer();
    sel.from_clipboard = false;
    while (sel.transfer == transfer_state::idle && sel.waiting_count > 0) {
        const paste_source next = sel.waiting[sel.waiting_first];
        sel.waiting_first = (sel.waiting_first + 1) % waiting_capacity;
        --sel.waiting_count;
        if (begin(next) == paste_start::nothing_offered && next == paste_source::clipboard) {
            sel.from_clipboard = true;
            came_to_nothing();
        }
    }
}

void type_text(const unsigned char* data, unsigned long length) {
    long room = paste_read_limit - sel.bytes_read;
    if (room <= 0) return;
    auto n = static_cast<long>(length) < room ? static_cast<long>(length) : room;
    sel.bytes_read += n;
    paste_text(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
}

paste_encoding encoding_of(Atom type) {
    return type == sel.utf8_string ? paste_encoding::utf8 : paste_encoding::latin1;
}

void ask(Atom selection, Atom target) {
    sel.asked_selection = selection;
    sel.asked_target = target;
    sel.transfer = transfer_state::asked;
    sel.transfer_started = sel.last_progress = std::chrono::steady_clock::now();
    if (!sel.transfer_window) {
        // Never mapped: it only holds this transfer's property.
        sel.transfer_window = XCreateSimpleWindow(sel.display, DefaultRootWindow(sel.display), -10,
                                                  -10, 1, 1, 0, 0, 0);
        XSelectInput(sel.display, sel.transfer_window, PropertyChangeMask);
    }
    XConvertSelection(sel.display, selection, target, sel.paste_property, sel.transfer_window,
                      CurrentTime);
    XFlush(sel.display);
}

// Our own text, without a round trip through the server.
void paste_offered() {
    paste_begin(paste_encoding::utf8);
    sel.bytes_read = 0;
    type_text(reinterpret_cast<const unsigned char*>(sel.offered.data()), sel.offered.size());
}

bool owned(Atom selection) {
    return (selection == sel.primary && sel.owns_primary) ||
           (selection == sel.clipboard && sel.owns_clipboard);
}

// Starts on selection, or on PRIMARY when that is what is left to try.
paste_start start_paste(Atom selection, bool primary_next) {
    if (owned(selection)) {
        paste_offered();
        return paste_start::started;
    }
    if (XGetSelectionOwner(sel.display, selection) == None) {
        if (primary_next) return start_paste(sel.primary, false);
        return paste_start::nothing_offered;
    }
    sel.primary_next = primary_next;
    ask(selection, sel.utf8_string);
    return paste_start::started;
}

// Nothing came of the selection asked for: another form, or PRIMARY.
void try_next() {
    if (sel.asked_target == sel.utf8_string) {
        ask(sel.asked_selection, XA_STRING);
        return;
    }
    const bool primary_next = sel.primary_next;
    close_transfer();
    if (primary_next && start_paste(sel.primary, false) == paste_start::started) {
        if (sel.transfer == transfer_state::idle) paste_done(); // typed at once: our own
        return;
    }
    came_to_nothing();
    paste_done();
}

void selection_arrived(const XSelectionEvent& e) {
    if (sel.transfer != transfer_state::asked || e.requestor != sel.transfer_window ||
        e.selection != sel.asked_selection)
        return;
    sel.last_progress = std::chrono::steady_clock::now();
    if (e.property == None) {
        try_next();
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Only as much as the paste can use; the rest is deleted unread.
    if (XGetWindowProperty(sel.display, sel.transfer_window, e.property, 0,
                           (paste_read_limit + 3) / 4, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
        paste_done();
        return;
    }
    if (type == sel.incremental) {
        // Sent in pieces: each one arrives as a new value of the property,
        // asked for by deleting the last one.
        if (data) XFree(data);
        sel.transfer = transfer_state::incremental;
        sel.bytes_read = 0;
        paste_begin(paste_encoding::utf8);
        XDeleteProperty(sel.display, sel.transfer_window, e.property);
        XFlush(sel.display);
        return;
    }
    XDeleteProperty(sel.display, sel.transfer_window, e.property);
    XFlush(sel.display);
    if (format != 8 || (type != sel.utf8_string && type != XA_STRING && type != sel.text)) {
        if (data) XFree(data);
        try_next();
        return;
    }
    paste_begin(encoding_of(type));
    sel.bytes_read = 0;
    if (data && count > 0) {
        type_text(data, count);
        XFree(data);
        paste_done();
        return;
    }
    if (data) XFree(data);
    try_next(); // empty: the other selection may hold something
}

void piece_arrived(const XPropertyEvent& e) {
    if (sel.transfer != transfer_state::incremental || e.window != sel.transfer_window ||
        e.atom != sel.paste_property || e.state != PropertyNewValue)
        return;
    sel.last_progress = std::chrono::steady_clock::now();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long room = paste_read_limit - sel.bytes_read;
    long longs = room > 0 ? (room + 3) / 4 : 0;
    if (XGetWindowProperty(sel.display, sel.transfer_window, sel.paste_property, 0, longs, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
        paste_done();
        return;
    }
    bool last = count == 0 && after == 0;
    if (sel.bytes_read == 0 && !last) paste_begin(encoding_of(type));
    if (data && count > 0 && format == 8) type_text(data, count);
    if (data) XFree(data);
    if (last) {
        const bool empty = sel.bytes_read == 0;
        if (empty) came_to_nothing();
        paste_done();
        return;
    }
    // The paste has all it can keep: the rest of the stream is not asked
    // for (closing the transfer's window ends it for the sender too).
    if (sel.bytes_read >= paste_read_limit) {
        paste_done();
        return;
    }
    // Deleting asks for the next piece.
    XDeleteProperty(sel.display, sel.transfer_window, sel.paste_property);
    XFlush(sel.display);
}

// Owned through FreeGLUT's connection: the requests of other clients then
// come to the loop that sleeps on that connection and wakes for them at
// once (see window_identity's XNextEvent), not to the second connection,
// which is read only as often as the runtime looks.
void take_ownership(Time time) {
    sel.offer_pending = false;
    if (sel.offered.empty()) return;
    Display* owner = sel.glut ? sel.glut : sel.display;
    XSetSelectionOwner(owner, sel.primary, sel.window, time);
    XSetSelectionOwner(owner, sel.clipboard, sel.window, time);
    sel.owns_primary = XGetSelectionOwner(owner, sel.primary) == sel.window;
    sel.owns_clipboard = XGetSelectionOwner(owner, sel.clipboard) == sel.window;
    sel.owned_since = time;
}

std::string latin1_of(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t value = c;
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (length > 1) {
            value = c & (0x7F >> length);
            for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
                value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out += value < 0x100 ? static_cast<char>(value) : '?';
        i += length;
    }
    return out;
}

void answer_request(const XSelectionRequestEvent& r) {
    // Answered on the connection the request came on.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // Clients of old conventions name no property: the target is used.
    Atom property = r.property == None ? r.target : r.property;
    reply.property = None;
    bool current = owned(r.selection) && (r.time == CurrentTime || r.time >= sel.owned_since);
    if (current) {
        if (r.target == sel.targets) {
            Atom list[] = {sel.targets, sel.utf8_string, XA_STRING, sel.text, sel.timestamp};
            XChangeProperty(r.display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 5);
            reply.property = property;
        } else if (r.target == sel.utf8_string || r.target == sel.text) {
            XChangeProperty(r.display, r.requestor, property, sel.utf8_string, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(sel.offered.data()),
                            static_cast<int>(sel.offered.size()));
            reply.property = property;
        } else if (r.target == XA_STRING) {
            std::string latin1 = latin1_of(sel.offered);
            XChangeProperty(r.display, r.requestor, property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(latin1.data()),
                            static_cast<int>(latin1.size()));
            reply.property = property;
        } else if (r.target == sel.timestamp) {
            long time = static_cast<long>(sel.owned_since);
            XChangeProperty(r.display, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            reply.property = property;
        }
    }
    XSendEvent(r.display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(r.display);
}

void selection_lost(const XSelectionClearEvent& e) {
    if (e.window != sel.window) return;
    if (e.selection == sel.primary && sel.owns_primary) {
        sel.owns_primary = false;
        if (sel.primary_lost) sel.primary_lost();
    } else if (e.selection == sel.clipboard) {
        sel.owns_clipboard = false;
    }
    if (!sel.owns_primary && !sel.owns_clipboard && !sel.offer_pending) sel.offered.clear();
}

} // namespace

bool x11_selection_open(Display* display, Display* glut) {
    sel.display = display;
    sel.glut = glut;
    Window root = DefaultRootWindow(display);
    // Never mapped: it only holds the properties transfers go through.
    sel.window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    if (!sel.window) return false;
    XSelectInput(display, sel.window, PropertyChangeMask);
    sel.primary = XA_PRIMARY;
    sel.clipboard = XInternAtom(display, "CLIPBOARD", False);
    sel.targets = XInternAtom(display, "TARGETS", False);
    sel.utf8_string = XInternAtom(display, "UTF8_STRING", False);
    sel.text = XInternAtom(display, "TEXT", False);
    sel.timestamp = XInternAtom(display, "TIMESTAMP", False);
    sel.incremental = XInternAtom(display, "INCR", False);
    sel.paste_property = XInternAtom(display, "VORENDIL_PASTE", False);
    sel.time_property = XInternAtom(display, "VORENDIL_TIME", False);
    XFlush(display);
    return true;
}

bool x11_selection_event(XEvent& event) {
    if (!sel.display) return false;
    switch (event.type) {
    case SelectionNotify: selection_arrived(event.xselection); return true;
    case SelectionRequest: answer_request(event.xselectionrequest); return true;
    case SelectionClear: selection_lost(event.xselectionclear); return true;
    case PropertyNotify:
        if (event.xproperty.window == sel.transfer_window && sel.transfer_window) {
            piece_arrived(event.xproperty);
            return true;
        }
        if (event.xproperty.window != sel.window) return false;
        if (event.xproperty.atom == sel.time_property && sel.offer_pending)
            take_ownership(event.xproperty.time);
        return true;
    default: return false;
    }
}

paste_start x11_selection_paste(paste_source source) {
    if (!sel.display) return paste_start::nothing_offered;
    x11_selection_tick();
    if (sel.transfer != transfer_state::idle) {
        if (std::chrono::steady_clock::now() - sel.last_progress < stall_limit) {
            // Its turn comes when the one arriving ends; beyond the bound
            // the click is one of too many to matter.
            if (sel.waiting_count < waiting_capacity) {
                sel.waiting[(sel.waiting_first + sel.waiting_count) % waiting_capacity] = source;
                ++sel.waiting_count;
            }
            return paste_start::started;
        }
        // Stalled: this paste replaces it at once.
        close_transfer();
    }
    const paste_start start = begin(source);
    if (start == paste_start::started && sel.transfer == transfer_state::idle) paste_done();
    return start;
}

void x11_selection_tick() {
    if (sel.transfer == transfer_state::idle) return;
    if (std::chrono::steady_clock::now() - sel.transfer_started >= transfer_limit) paste_done();
}

void x11_selection_on_nothing_offered(void (*handler)()) {
    sel.nothing_offered = handler;
}

void x11_selection_offer(const std::string& text) {
    if (!sel.display || text.empty()) return;
    sel.offered = text;
    sel.offer_pending = true;
    // A zero-length append changes nothing but brings a PropertyNotify with
    // the server's time, which ownership must be taken at.
    XChangeProperty(sel.display, sel.window, sel.time_property, XA_STRING, 8, PropModeAppend,
                    nullptr, 0);
    XFlush(sel.display);
}

void x11_selection_on_primary_lost(void (*handler)()) {
    sel.primary_lost = handler;
}
