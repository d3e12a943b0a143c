#include "terminal/terminal_caps.h"

// Kept apart from everything else: term.h defines macros named after the
// capabilities (columns, lines, ...).
#include <curses.h>
#include <term.h>

int terminfo_colours(int fd, bool* direct) {
    *direct = false;
    int error = 0;
    // The error pointer keeps setupterm from printing and from exiting.
    if (setupterm(nullptr, fd, &error) != OK) return 0;
    int colours = tigetnum(const_cast<char*>("colors"));
    *direct = tigetflag(const_cast<char*>("RGB")) > 0 || tigetflag(const_cast<char*>("Tc")) > 0;
    del_curterm(cur_term);
    return colours > 0 ? colours : 0;
}
