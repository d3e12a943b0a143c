/*
 * Finds out whether the command line asks for information and which of its words look like
 * mistyped options, and builds the texts for both. information_option_of names the option and
 * information_text turns it into the words to print; unknown_options gathers the doubtful words
 * and unknown_options_line makes one message of them. Nothing here prints, keeps state or changes
 * argv: the results are strings of their own, and writing them is left to the caller.
 */
#include "app/command_options.h"

#include <cstring>

#ifndef VORENDIL_VERSION
// Has to be a string literal, as the version text joins it to its neighbours at compile time.
#define VORENDIL_VERSION "unknown"
#endif

information_option information_option_of(int argc, const char* const* argv) {
    // argc counts the program name, so 2 means one argument: --help --terminal gives none.
    if (argc != 2 || !argv[1]) return information_option::none;
    if (std::strcmp(argv[1], "--help") == 0) return information_option::help;
    if (std::strcmp(argv[1], "--version") == 0) return information_option::version;
    return information_option::none;
}

std::string information_text(information_option option) {
    // There is no default, so compilers that warn about unhandled enum values can point out a new
    // option.
    switch (option) {
    case information_option::help:
        // The option names stand here and again in unknown_options; a new long option needs both
        // places, or the help lists it while it is still reported as unknown.
        return "Usage: vorendil [--help | --version]\n"
               "       vorendil [--scale N | --terminal] [argument ...]\n"
               "\n"
               "An adding calculator on an 80 x 25 text screen in a 640 x 400 window: it\n"
               "asks for two numbers, prints their sum and asks whether to add more\n"
               "(i: yes, n: no). Typing that would not make a number is refused.\n"
               "\n"
               "Keys:\n"
               "  Enter        ends a number or an answer\n"
               "  Alt+Enter    full screen, stretched; pressed again: smoothed, then with\n"
               "               the aspect kept, then smoothed, then the window again\n"
               "  Pause        holds the program until the next key\n"
               "  Ctrl+Break   (Ctrl+Pause) ends the program\n"
               "  Shift+Insert pastes CLIPBOARD (or PRIMARY), typed as keys\n"
               "  Closing the window ends the program.\n"
               "\n"
               "Mouse: drag to select text (copied to PRIMARY and CLIPBOARD), double-click\n"
               "to select a word such as the sum, middle button to paste PRIMARY.\n"
               "\n"
               "--scale N     draws every pixel as an N x N block (N from 1 to 8); by\n"
               "              default the display's resolution decides (192 dpi is 2).\n"
               "--terminal    runs in the terminal instead of a window (chosen by itself\n"
               "              when there is no display); there Ctrl+C is Break, Ctrl+S is\n"
               "              Pause and Ctrl+Q is Scroll Lock.\n"
               "\n"
               "Window options, taken by the window toolkit (FreeGLUT):\n"
               "  -display NAME  the X display to open the window on, instead of DISPLAY\n"
               "  -direct        insists on direct OpenGL rendering\n"
               "  -iconic        asks for the window to start iconified\n"
               "  -sync          talks to the X server synchronously (for debugging)\n"
               "  -gldebug       reports OpenGL errors after each redraw\n"
               "  -geometry G    taken, but the window keeps its own size and place\n"
               "  -indirect      (indirect OpenGL rendering) is refused\n"
               "\n"
               "--help and --version are options only as the one argument; any other\n"
               "arguments (the options above among them) are handed to the program as\n"
               "its command line. A word starting with -- that is none of these is\n"
               "named on standard error, and kept too.\n"
               "Exit status: 0; 1 when there is no X display with OpenGL (and no\n"
               "terminal to run in); 2 for an option it cannot take (a --scale out of\n"
               "range, -display without a name, -indirect).\n";
    case information_option::version:
        return "vorendil " VORENDIL_VERSION "\n"
               "Copyright (c) 2026 the vorendil developers. MIT License.\n"
               "Code page 437 glyphs from the Ultimate Oldschool PC Font Pack by VileR,\n"
               "CC BY-SA 4.0.\n";
    case information_option::none: break;
    }
    return "";
}

// Words come back in argv order, repeated ones included. --scale --foo --bar gives only --bar, as
// --foo counts as the scale's value.
std::vector<std::string> unknown_options(int argc, const char* const* argv,
                                         const char* also_known) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // The null test comes first because the others read the word; a[2] exists once both dashes
        // have matched, if only as the ending zero.
        if (!a || std::strncmp(a, "--", 2) != 0 || a[2] == 0) continue;
        if (std::strcmp(a, "--scale") == 0) {
            ++i; // its value, whatever it looks like
            continue;
        }
        // Of these only --scale= is matched by its start, so --scale=99 passes here while
        // --terminals is reported.
        if (std::strncmp(a, "--scale=", 8) == 0 || std::strcmp(a, "--terminal") == 0 ||
            std::strcmp(a, "--help") == 0 || std::strcmp(a, "--version") == 0)
            continue;
        // A match on the beginning is enough, so an empty also_known would match every word and
        // leave nothing to report.
        if (also_known && std::strncmp(a, also_known, std::strlen(also_known)) == 0) continue;
        words.emplace_back(a);
    }
    return words;
}

std::string unknown_options_line(const std::vector<std::string>& words) {
    if (words.empty()) return "";
    std::string line = words.size() == 1 ? "vorendil: unknown option" : "vorendil: unknown options";
    // Each word brings its own leading space and quotes, as in: unknown options "--foo" "--bar".
    for (const std::string& w : words) line += " \"" + w + "\"";
    line += " (kept in the program's command line); vorendil --help lists the options\n";
    return line;
}
