#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace {
platform_services* installed = nullptr;
}

platform_services& platform() {
    if (!installed) {
        std::fputs("vorendil: no platform installed\n", stderr);
        std::abort();
    }
    return *installed;
}

void install_platform(platform_services* services) { installed = services; }

std::string executable_directory(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == ':') return path.substr(0, i + 1);
        if (c == '\\' || c == '/') return path.substr(0, i);
    }
    return path;
}
