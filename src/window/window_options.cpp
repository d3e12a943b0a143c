#include "window/window_options.h"

#include "window/window_scale.h"

#include <X11/Xlib.h>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

// 0: not given, the display decides.
int32_t scale_option = 0;

} // namespace

bool read_window_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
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
}
