// Text output: 1,000 lines of 80 characters printed with line ends onto the
// start-up screen, so that all but the first 24 scroll the print region.
// Reported per character and as a ratio to a plain memmove of the print
// region (the least any scroll must do), both timed in the same run.
#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/startup_screen.h"
#include "screen/text_output.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int lines = 1000;
constexpr int columns = 80;

void build_screen() {
    install_fake_platform();
    build_startup_screen();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void print_and_scroll_1000_lines(benchmark::State& state) {
    build_screen();
    std::vector<std::string> text(lines);
    for (size_t i = 0; i < lines; ++i)
        text[i] = std::string(columns, static_cast<char>('a' + i % 26));
    // The plain baseline moves the same region: rows 2-24 up to 1-23 and
    // blanks row 24, in a buffer of the page's shape.
    std::vector<uint16_t> plain(80 * 25, blank_cell_word);
    double print_seconds = 0, memmove_seconds = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        for (size_t i = 0; i < lines; ++i)
            print_bytes(reinterpret_cast<const uint8_t*>(text[i].data()), columns, 1);
        const double p = seconds_since(t);
        print_seconds += p;
        state.SetIterationTime(p);

        t = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i) {
            std::memmove(plain.data(), plain.data() + 80, 23 * 80 * sizeof(uint16_t));
            std::memcpy(plain.data() + 23 * 80, plain.data(), 80 * sizeof(uint16_t));
            benchmark::DoNotOptimize(plain.data());
            benchmark::ClobberMemory();
        }
        memmove_seconds += seconds_since(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_char"] = print_seconds / n / (lines * columns) * 1e9;
    state.counters["memmove_ns_per_line"] = memmove_seconds / n / lines * 1e9;
    state.counters["ratio_to_memmove"] = print_seconds / memmove_seconds;
    state.SetItemsProcessed(state.iterations() * lines * columns);
}
BENCHMARK(print_and_scroll_1000_lines)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
