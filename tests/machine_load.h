// How busy the processors this test may run on are, for stretching time
// bounds: 1 on an idle machine, 2 when twice as many threads want to run as
// there are processors to run them.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace test_load {

// The processors this process may use: a run under `taskset -c 0,1` has two,
// however many the machine has.
inline long usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

// Threads that want to run right now, the reader itself not counted (the
// fourth field of /proc/loadavg, "running/total"); -1 when unknown. The
// one-minute average lags a load that has just begun by most of a minute.
inline double runnable_now() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return -1;
    double one = 0, five = 0, fifteen = 0;
    long running = 0, total = 0;
    const int n = std::fscanf(f, "%lf %lf %lf %ld/%ld", &one, &five, &fifteen, &running, &total);
    std::fclose(f);
    return n == 5 && running > 0 ? static_cast<double>(running - 1) : -1;
}

// Threads wanting a processor per usable processor, from the larger of the
// one-minute load average and the threads runnable now; at least 1. Both
// count the whole machine, so on a machine shared with other work this
// overstates the load on our processors: bounds come out looser, never
// tighter.
inline double per_processor() {
    double load[1] = {0};
    double wanting = getloadavg(load, 1) == 1 ? load[0] : 0;
    const double now = runnable_now();
    if (now > wanting) wanting = now;
    const double per = wanting / static_cast<double>(usable_processors());
    return per > 1.0 ? per : 1.0;
}

} // namespace test_load
