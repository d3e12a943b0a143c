#include "base/process_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

process_state_record process_state;

void drop_unusable_time_zone() {
    const char* tz = std::getenv("TZ");
    if (!tz || !*tz) return;
    // The C library reads any TZ as a file first (after a ':' always), and
    // only when there is none as a rule such as "CET-1CEST".
    const char* name = tz[0] == ':' ? tz + 1 : tz;
    if (!*name) return;
    std::string path = name;
    if (name[0] != '/') {
        const char* dir = std::getenv("TZDIR");
        path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return; // no such file: a rule, or UTC
    const char* problem = nullptr;
    if (!S_ISREG(st.st_mode))
        problem = "is not a regular file";
    else if (::access(path.c_str(), R_OK) != 0)
        problem = std::strerror(errno);
    if (!problem) return;
    std::fprintf(stderr,
                 "vorendil: TZ=\"%.200s\" names \"%.300s\", which %s%s; local time is the "
                 "system's\n",
                 tz, path.c_str(), S_ISREG(st.st_mode) ? "cannot be read: " : "", problem);
    unsetenv("TZ");
}
