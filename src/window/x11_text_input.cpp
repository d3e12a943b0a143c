#include "window/x11_text_input.h"

#include "window/character_codes.h"
#include "window/window_options.h"

#include "input/keyboard.h"
#include "screen/codepage_437_text.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What the press of an X key typed, so that its release matches it.
enum class press_kind : uint8_t {
    none,     // nothing known: the release goes the way its event says
    passed,   // FreeGLUT's character was typed
    replaced, // the replacing hint's codes were typed (held: the last)
    direct,   // typed here (held: the last code)
};

struct pressed_key {
    press_kind kind = press_kind::none;
    uint8_t held = 0; // the code held down; 0 none
};

// Key events an input-method server took and may hand back: a press handed
// back has had its FreeGLUT character dropped, so its text is typed here.
struct filtered_event {
    unsigned keycode;
    Time time;
};
constexpr int filtered_capacity = 16;

struct text_input_record {
    Display* display = nullptr;
    Window window = 0;
    XIM method = nullptr;
    XIC context = nullptr;
    pressed_key pressed[256] = {};
    filtered_event filtered[filtered_capacity] = {};
    int filtered_next = 0;
};
text_input_record text_input;

// Code page 437 codes of the characters of UTF-8 text that type as
// characters; the rest types nothing.
std::vector<uint8_t> codes_of_utf8(const char* text, int length) {
    std::vector<uint8_t> codes;
    const char* p = text;
    const char* end = text + length;
    while (p < end && codes.size() < static_cast<size_t>(max_replacement_codes)) {
        char32_t c = next_utf8_character(&p, end);
        if (c == incomplete_utf8) break;
        int32_t code = codepage_437_from_unicode(c);
        if (code >= 0 && types_as_character(code)) codes.push_back(static_cast<uint8_t>(code));
    }
    return codes;
}

// The text the input method gives for a key event it did not take.
std::vector<uint8_t> method_text(XKeyEvent& event) {
    char small[64];
    std::vector<char> large;
    char* buffer = small;
    int size = sizeof small;
    KeySym sym = NoSymbol;
    Status status = 0;
    int length = Xutf8LookupString(text_input.context, &event, buffer, size, &sym, &status);
    if (status == XBufferOverflow) {
        // Long committed text: a bounded buffer, and only the first few
        // characters count anyway.
        large.resize(static_cast<size_t>(std::min(length, 4096)));
        buffer = large.data();
        size = static_cast<int>(large.size());
        length = Xutf8LookupString(text_input.context, &event, buffer, size, &sym, &status);
    }
    if (status != XLookupChars && status != XLookupBoth) return {};
    return codes_of_utf8(buffer, std::min(length, size));
}

bool was_filtered(const XKeyEvent& e) {
    for (auto& f : text_input.filtered) {
        if (f.keycode == e.keycode && f.time == e.time && e.keycode != 0) {
            f.keycode = 0;
            return true;
        }
    }
    return false;
}

void remember_filtered(const XKeyEvent& e) {
    text_input.filtered[text_input.filtered_next] = {e.keycode, e.time};
    text_input.filtered_next = (text_input.filtered_next + 1) % filtered_capacity;
}

// Types codes here (no FreeGLUT character comes): all but the last pressed
// and released, the last held until the key's release.
uint8_t type_directly(const std::vector<uint8_t>& codes, const x11_input_handlers& h) {
    for (size_t i = 0; i < codes.size(); ++i) {
        h.key_down(codes[i]);
        if (i + 1 < codes.size()) h.key_up(codes[i]);
    }
    return codes.empty() ? 0 : codes.back();
}

void press(XKeyEvent& e, const x11_input_handlers& h) {
    XKeyEvent plain_event = e; // the input method may change e
    char plain[8];
    KeySym sym = NoSymbol;
    int plain_length = XLookupString(&plain_event, plain, sizeof plain, &sym, nullptr);
    const auto byte = static_cast<unsigned char>(plain[0]);
    // What FreeGLUT's character callback will type for this event; -1:
    // there will be no callback (or it drops the character).
    const int32_t delivered = plain_length > 0 ? glut_character_code(byte) : -1;
    pressed_key& record = text_input.pressed[e.keycode & 255];

    // Text an input method hands back with keycode 0 has no FreeGLUT event.
    if (e.keycode == 0) {
        if (text_input.context) type_directly(method_text(e), h);
        return;
    }
    const bool handed_back = was_filtered(e);

    std::vector<uint8_t> codes;
    const bool control = delivered >= 0 && (byte < 0x20 || byte == 0x7F);
    if (sym == XK_KP_Decimal || sym == XK_KP_Separator) {
        // The keypad's decimal key means the decimal point by its place,
        // whatever character the layout gives it (a comma in German).
        codes = {'.'};
    } else if (control || !text_input.context) {
        // Without an input method the key's text is what XLookupString
        // gives in the locale's encoding: in UTF-8 FreeGLUT passes on only
        // the first byte of a letter beyond ASCII, which types nothing.
        if (delivered >= 0)
            codes = {static_cast<uint8_t>(delivered)};
        else if (plain_length > 0)
            codes = codes_of_utf8(plain, std::min(plain_length, static_cast<int>(sizeof plain)));
    } else if (!handed_back && XFilterEvent(reinterpret_cast<XEvent*>(&e), None)) {
        // Taken into a composition. A local input method puts the composed
        // text back at once as a keycode-0 press: it belongs to this key.
        remember_filtered(plain_event);
        XEvent next;
        if (XEventsQueued(text_input.display, QueuedAlready) > 0) {
            XPeekEvent(text_input.display, &next);
            if (next.type == KeyPress && next.xkey.keycode == 0) {
                XNextEvent(text_input.display, &next);
                codes = method_text(next.xkey);
            }
        }
    } else {
        codes = method_text(e);
    }

    if (delivered >= 0 && !handed_back) {
        // FreeGLUT's character is on its way: it is typed when it is what
        // the key means, else replaced.
        bool same = codes.size() == 1 && codes[0] == delivered && (control || delivered >= 32);
        if (same) {
            int32_t physical = sym == XK_Return || sym == XK_KP_Enter ? physical_keys::enter
                               : sym == XK_BackSpace                  ? physical_keys::backspace
                                                                      : physical_keys::other;
            if (h.physical_key) h.physical_key(physical, delivered, 1);
            record = {press_kind::passed, 0};
        } else {
            if (h.replaced_key)
                h.replaced_key(delivered, 1, codes.data(), static_cast<int32_t>(codes.size()));
            record = {press_kind::replaced, codes.empty() ? uint8_t{0} : codes.back()};
        }
        return;
    }
    record = {press_kind::direct, type_directly(codes, h)};
}

void release(XKeyEvent& e, const x11_input_handlers& h) {
    XKeyEvent plain_event = e;
    char plain[8];
    KeySym sym = NoSymbol;
    int plain_length = XLookupString(&plain_event, plain, sizeof plain, &sym, nullptr);
    const int32_t delivered =
        plain_length > 0 ? glut_character_code(static_cast<unsigned char>(plain[0])) : -1;
    if (e.keycode == 0) return;
    // The input method sees releases too (some servers act on them); the
    // release itself goes the way its press went.
    if (text_input.context && !was_filtered(e) && XFilterEvent(reinterpret_cast<XEvent*>(&e), None))
        remember_filtered(plain_event);
    pressed_key record = text_input.pressed[e.keycode & 255];
    text_input.pressed[e.keycode & 255] = {};
    if (delivered >= 0) {
        if (record.kind == press_kind::none || record.kind == press_kind::passed) {
            int32_t physical = sym == XK_Return || sym == XK_KP_Enter ? physical_keys::enter
                               : sym == XK_BackSpace                  ? physical_keys::backspace
                                                                      : physical_keys::other;
            if (h.physical_key) h.physical_key(physical, delivered, 0);
            return;
        }
        // FreeGLUT's release stands for what the press typed here or in its place.
        uint8_t held = record.held;
        if (record.kind == press_kind::replaced) {
            if (h.replaced_key) h.replaced_key(delivered, 0, &held, held ? 1 : 0);
        } else {
            if (h.replaced_key) h.replaced_key(delivered, 0, nullptr, 0);
            if (held) h.key_up(held);
        }
        return;
    }
    if ((record.kind == press_kind::direct || record.kind == press_kind::replaced) && record.held)
        h.key_up(record.held);
}

} // namespace

bool x11_text_input_open(Display* display, Window window) {
    text_input.display = display;
    text_input.window = window;
    // The locale's XMODIFIERS names the input method; when that one does not
    // open (a server that is not running), Xlib's own compose handling does.
    XIM method = nullptr;
    if (!XSupportsLocale()) return false;
    // Opening reads the compose file on this thread, whatever it is: a FIFO
    // or a device would hold the window for good. Without the input method
    // typing goes on as the toolkit reports it (no compose, no dead keys).
    if (const std::string problem = compose_file_problem(); !problem.empty()) {
        std::fprintf(stderr, "vorendil: %s; typing goes on without composing\n", problem.c_str());
        return false;
    }
    if (XSetLocaleModifiers("")) method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (!method) {
        const char* named = std::getenv("XMODIFIERS");
        if (named && std::strstr(named, "@im="))
            std::fprintf(stderr,
                         "vorendil: the input method XMODIFIERS=\"%.200s\" names was not "
                         "found; typing composes with X's own compose handling\n",
                         named);
        if (XSetLocaleModifiers("@im=none")) method = XOpenIM(display, nullptr, nullptr, nullptr);
    }
    if (!method) return false;
    XIMStyles* styles = nullptr;
    bool plain_style = false;
    if (!XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) && styles) {
        for (unsigned short i = 0; i < styles->count_styles; ++i)
            if (styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing))
                plain_style = true;
        XFree(styles);
    }
    XIC context = plain_style
                      ? XCreateIC(method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                  XNClientWindow, window, XNFocusWindow, window, nullptr)
                      : nullptr;
    if (!context) {
        XCloseIM(method);
        return false;
    }
    text_input.method = method;
    text_input.context = context;
    long wanted = 0;
    if (!XGetICValues(context, XNFilterEvents, &wanted, nullptr) && wanted) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes))
            XSelectInput(display, window, attributes.your_event_mask | wanted);
    }
    return true;
}

void x11_text_input_focus(bool focused) {
    if (!text_input.context) return;
    if (focused)
        XSetICFocus(text_input.context);
    else
        XUnsetICFocus(text_input.context);
}

void x11_text_input_key(XKeyEvent& event, const x11_input_handlers& handlers) {
    if (event.type == KeyPress)
        press(event, handlers);
    else
        release(event, handlers);
}
