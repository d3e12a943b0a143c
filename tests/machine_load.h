// How busy the processors this test may run on are, for stretching time
// bounds: 1 on an idle machine, 2 when twice as many threads want to run on
// them as there are processors.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace test_load {

// The processors this process may use: a run under `taskset -c 0,1` has
// two, however many the machine has.
inline cpu_set_t usable_set() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        for (long c = 0; c < (online > 0 ? online : 1) && c < CPU_SETSIZE; ++c)
            CPU_SET(static_cast<size_t>(c), &set);
    }
    return set;
}

// Whether the thread whose /proc stat line this is wants a processor (state
// R) and last ran on one of set (field 39).
inline bool runnable_on(const char* stat, const cpu_set_t& set) {
    const char* p = std::strrchr(stat, ')');
    if (!p || p[1] != ' ' || p[2] != 'R') return false;
    p += 2; // field 3, the state
    for (int field = 3; field < 39; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    const int cpu = std::atoi(p);
    return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(static_cast<size_t>(cpu), &set);
}

// Threads of the whole machine that want one of set's processors right now,
// the reader not counted.
inline int runnable_now(const cpu_set_t& set) {
    int count = 0;
    DIR* procs = opendir("/proc");
    if (!procs) return 0;
    while (dirent* pe = readdir(procs)) {
        if (pe->d_name[0] < '0' || pe->d_name[0] > '9') continue;
        const std::string tasks = std::string("/proc/") + pe->d_name + "/task";
        DIR* threads = opendir(tasks.c_str());
        if (!threads) continue;
        while (dirent* te = readdir(threads)) {
            if (te->d_name[0] < '0' || te->d_name[0] > '9') continue;
            std::FILE* f = std::fopen((tasks + "/" + te->d_name + "/stat").c_str(), "r");
            if (!f) continue;
            char line[1024];
            const size_t n = std::fread(line, 1, sizeof line - 1, f);
            std::fclose(f);
            line[n] = '\0';
            count += runnable_on(line, set);
        }
        closedir(threads);
    }
    closedir(procs);
    return count > 0 ? count - 1 : 0;
}

// Threads wanting one of this process's processors, per processor; at
// least 1. The larger of two readings: the threads runnable on them now,
// and their share of the machine's one-minute load average (which lags a
// load that has just begun by most of a minute). Read at most twice a
// second.
inline double per_processor() {
    static std::mutex lock;
    static std::chrono::steady_clock::time_point read_at;
    static double value = 1.0;
    std::lock_guard<std::mutex> hold(lock);
    const auto now = std::chrono::steady_clock::now();
    if (read_at != std::chrono::steady_clock::time_point{} &&
        now - read_at < std::chrono::milliseconds(500))
        return value;
    const cpu_set_t set = usable_set();
    const double usable = CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    double load[1] = {0};
    double wanting =
        getloadavg(load, 1) == 1 && online > 0 ? load[0] * usable / static_cast<double>(online) : 0;
    const double runnable = runnable_now(set);
    if (runnable > wanting) wanting = runnable;
    value = wanting / usable > 1.0 ? wanting / usable : 1.0;
    read_at = now;
    return value;
}

// How long thread tid of this process has waited, runnable, for a
// processor since it started (the kernel's schedstat run-queue delay), in
// nanoseconds; -1 when the kernel does not say.
inline long long run_queue_wait_ns(long tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    unsigned long long on_cpu = 0, waiting = 0;
    const int fields = std::fscanf(f, "%llu %llu", &on_cpu, &waiting);
    std::fclose(f);
    return fields == 2 ? static_cast<long long>(waiting) : -1;
}

// The time each processor of the machine has been held back by the host it
// runs on (a virtual machine's steal time, /proc/stat), in milliseconds, by
// processor number; empty when the kernel does not say. A thread on a
// processor the host holds back waits as if for a processor, but no
// run-queue delay of its own shows it. The kernel counts it in ticks of
// 10 ms (USER_HZ 100).
inline std::vector<long long> steal_ms_by_processor() {
    std::vector<long long> steal;
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return steal;
    char line[512];
    const long tick_ms = 1000 / sysconf(_SC_CLK_TCK);
    while (std::fgets(line, sizeof line, f)) {
        // "cpuN ..." lines only: the "cpu" line of the whole machine has no
        // number, and the "intr" line is longer than the buffer.
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') continue;
        unsigned cpu = 0;
        unsigned long long v[8] = {};
        if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 9)
            continue;
        if (steal.size() <= cpu) steal.resize(cpu + 1, 0);
        steal[cpu] = static_cast<long long>(v[7]) * tick_ms;
    }
    std::fclose(f);
    return steal;
}

// The most any one processor was held back by the host between two
// readings of steal_ms_by_processor.
inline long long most_stolen_ms(const std::vector<long long>& before,
                                const std::vector<long long>& after) {
    long long most = 0;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (after[i] - before[i] > most) most = after[i] - before[i];
    return most;
}

} // namespace test_load
