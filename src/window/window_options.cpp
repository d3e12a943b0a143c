#include "window/window_options.h"

#include "window/window_scale.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0: not given, the display decides.
int32_t scale_option = 0;

} // namespace

bool read_window_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // The toolkit's own options: -display names the display every
        // connection of the program opens (the toolkit's, the runtime's
        // own and the boxes'), so it becomes DISPLAY here, before any of
        // them. Without a name the toolkit would take the next word or
        // fail with a misleading OpenGL message; indirect rendering gives
        // no usable context at all.
        if (std::strcmp(argv[i], "-display") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fputs("vorendil: -display takes the name of an X display, for example "
                           "-display :0\n",
                           stderr);
                return false;
            }
            setenv("DISPLAY", argv[++i], 1);
            continue;
        }
        if (std::strcmp(argv[i], "-indirect") == 0) {
            std::fputs("vorendil: -indirect (indirect OpenGL rendering) is not supported; "
                       "without it the window draws with direct rendering\n",
                       stderr);
            return false;
        }
        const char* value = nullptr;
        if (std::strcmp(argv[i], "--scale") == 0)
            value = i + 1 < argc ? argv[++i] : "";
        else if (std::strncmp(argv[i], "--scale=", 8) == 0)
            value = argv[i] + 8;
        else
            continue;
        scale_option = parse_window_scale(value);
        if (scale_option == 0) {
            std::fprintf(stderr, "%s: --scale takes a whole number from 1 to %d, not \"%s\"\n",
                         argv[0], max_window_scale, value);
            return false;
        }
    }
    return true;
}

int32_t requested_window_scale() {
    return scale_option;
}

void prepare_text_input_locale() {
    // The character type of the user's locale decides how an input method
    // composes text; the C locale composes nothing, so it falls back to
    // C.UTF-8. Only LC_CTYPE changes: numbers are read and printed in the C
    // locale whatever the process locale is.
    const char* chosen = std::setlocale(LC_CTYPE, "");
    bool plain = !chosen || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0;
    if (plain || !XSupportsLocale()) {
        if (!std::setlocale(LC_CTYPE, "C.UTF-8") || !XSupportsLocale())
            std::setlocale(LC_CTYPE, "C");
    }
    // Xlib adds XMODIFIERS to every list of modifiers it is given, even the
    // "@im=none" fallback, and refuses them all when it cannot read it. Not
    // read here, it is dropped while no other thread reads the environment.
    const char* modifiers = std::getenv("XMODIFIERS");
    if (modifiers && *modifiers && XSupportsLocale() && !XSetLocaleModifiers("")) {
        std::fprintf(stderr,
                     "vorendil: XMODIFIERS=\"%.200s\" names no input method X can read; "
                     "typing composes with X's own compose handling\n",
                     modifiers);
        unsetenv("XMODIFIERS");
    }
}

namespace {

// A compose file larger than this is not one: the biggest a locale ships
// is about half a megabyte.
constexpr off_t compose_file_limit = 8 * 1024 * 1024;

bool names_something(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// The locale's own compose file, as compose.dir maps the locale's name to it.
std::string locale_compose_file() {
    const char* dirs = std::getenv("XLOCALEDIR");
    std::string dir = dirs && *dirs ? std::string(dirs).substr(0, std::string(dirs).find(':'))
                                    : std::string("/usr/share/X11/locale");
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    if (!locale) return {};
    // compose.dir is a regular file of X's own installation; read it only
    // when it is one.
    if (!compose_file_problem_of(dir + "/compose.dir").empty()) return {};
    std::ifstream in(dir + "/compose.dir");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string file, name;
        if (!(words >> file >> name)) continue;
        if (name == locale) return dir + "/" + file;
    }
    return {};
}

} // namespace

std::string compose_file_problem_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "the compose file \"" + path + "\" cannot be read (" + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode)) return "the compose file \"" + path + "\" is not a regular file";
    if (st.st_size > compose_file_limit)
        return "the compose file \"" + path + "\" is too large (" + std::to_string(st.st_size) +
               " bytes)";
    if (::access(path.c_str(), R_OK) != 0)
        return "the compose file \"" + path + "\" cannot be read (" + std::strerror(errno) + ")";
    return {};
}

std::string compose_file_problem() {
    std::string path;
    if (const char* named = std::getenv("XCOMPOSEFILE")) {
        path = named;
    } else {
        const char* home = std::getenv("HOME");
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const std::string dot = home ? std::string(home) + "/.XCompose" : std::string();
        const std::string config = xdg && *xdg ? std::string(xdg) + "/XCompose"
                                   : home      ? std::string(home) + "/.config/XCompose"
                                               : std::string();
        if (names_something(dot))
            path = dot;
        else if (names_something(config))
            path = config;
        else
            path = locale_compose_file();
    }
    if (path.empty()) return {};
    return compose_file_problem_of(path);
}
