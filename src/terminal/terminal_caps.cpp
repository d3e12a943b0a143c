#include "terminal/terminal_caps.h"

// Kept apart from everything else: term.h defines macros named after the
// capabilities (columns, lines, ...).
#include <curses.h>
#include <term.h>

namespace {

bool has_string(const char* name) {
    const char* v = tigetstr(const_cast<char*>(name));
    return v != nullptr && v != reinterpret_cast<char*>(-1) && *v != 0;
}

bool has_flag(const char* name) {
    return tigetflag(const_cast<char*>(name)) > 0;
}

} // namespace

terminal_capabilities read_terminal_capabilities(int fd) {
    terminal_capabilities caps;
    int error = 0;
    // The error pointer keeps setupterm from printing and from exiting.
    if (setupterm(nullptr, fd, &error) != OK) return caps;
    caps.known = true;
    caps.cursor_addressing = has_string("cup");
    const int colours = tigetnum(const_cast<char*>("colors"));
    caps.colours = colours > 0 ? colours : 0;
    caps.direct = has_flag("RGB") || has_flag("Tc");
    caps.background_erase = has_flag("bce");
    caps.erase_characters = has_string("ech");
    caps.scroll_region = has_string("csr");
    del_curterm(cur_term);
    return caps;
}
