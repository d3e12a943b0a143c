// produce_frame on the dialogue's 80 x 25 screen: a full render (with the
// widest glyph stores the processor has, and with the baseline ones), one
// changed cell, a typed digit (the cell and the cursor moved on), a scroll of
// the print region and nothing changed, each as a ratio to one memcpy of the
// 640 x 400 frame (1,024,000 bytes) measured in the same run. Presentation's
// part of the pool is played after every pass (the newest frame taken), as
// the window does.
// Targets: full <= 2x (both ways), one cell <= 0.05x, typed digit <= 0.05x,
// scroll <= 1.2x, nothing changed <= 0.01x.
#include "frames/frames.h"

#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/startup_screen.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t frame_bytes = 640 * 400 * 4;

struct bench_screen {
    image_record page{};
    std::vector<uint16_t> cells;
    uint32_t palette[256] = {};
    std::atomic<uint32_t> counter{0};

    bench_screen() {
        install_fake_platform();
        fill_font_metrics();
        install_palettes_and_glyphs();
        init_frame_pool();
        bind_frame_counter(&counter);
        show_text_page(&page, &cells, palette, 80, 25, 16);
        page.cursor_col.store(3);
        page.cursor_row.store(3);
        page.cursor_shown.store(1);
        // Every cell holds a visible character, as a busy text screen would.
        for (int i = 0; i < 80 * 25; ++i)
            cells[static_cast<size_t>(i)] =
                cell_word(static_cast<uint8_t>(33 + i % 90), static_cast<uint8_t>(7 + i % 8));
        produce_frame();
    }
};

bench_screen& screen() {
    static bench_screen s;
    return s;
}

// One pass as the runtime main-loop thread makes it, then presentation
// taking the frame.
void pass() {
    produce_frame();
    bool is_new = false;
    take_frame_for_presentation(&is_new);
}

void memcpy_frame(benchmark::State& state) {
    std::vector<uint32_t> from(frame_bytes / 4, 0x11223344), to(frame_bytes / 4);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), frame_bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(memcpy_frame);

void full_render(benchmark::State& state) {
    screen();
    for (auto _ : state) {
        screen_state.last_frame_valid.store(0);
        pass();
    }
}
BENCHMARK(full_render);

// The same with the glyph stores every x86-64 processor has, as a processor
// without AVX2 draws.
void full_render_baseline_stores(benchmark::State& state) {
    screen();
    set_wide_glyph_stores(false);
    for (auto _ : state) {
        screen_state.last_frame_valid.store(0);
        pass();
    }
    set_wide_glyph_stores(true);
}
BENCHMARK(full_render_baseline_stores);

void one_changed_cell(benchmark::State& state) {
    bench_screen& s = screen();
    pass();
    uint8_t c = 'A';
    for (auto _ : state) {
        c = c == 'Z' ? 'A' : static_cast<uint8_t>(c + 1);
        write_cell(&s.page, 80 * 12 + 7, cell_word(c, 0x1E));
        pass();
    }
}
BENCHMARK(one_changed_cell);

// A digit echoed at the cursor, which moves one cell on; the line starts
// again once it is full.
void typed_digit(benchmark::State& state) {
    bench_screen& s = screen();
    pass();
    int col = 3;
    uint8_t digit = '0';
    for (auto _ : state) {
        write_cell(&s.page, static_cast<size_t>(80 * 2 + col - 1), cell_word(digit, 0x07));
        digit = digit == '9' ? '0' : static_cast<uint8_t>(digit + 1);
        col = col == 79 ? 3 : col + 1;
        s.page.cursor_col.store(static_cast<int16_t>(col));
        pass();
    }
}
BENCHMARK(typed_digit);

// The print region (rows 1 to 24) moved up a row with a new line at its
// bottom, as text output scrolls.
void scroll(benchmark::State& state) {
    bench_screen& s = screen();
    pass();
    uint8_t c = 'a';
    for (auto _ : state) {
        for (size_t i = 0; i < 80 * 23; ++i) write_cell(&s.page, i, read_cell(&s.page, i + 80));
        c = c == 'z' ? 'a' : static_cast<uint8_t>(c + 1);
        for (size_t x = 0; x < 80; ++x)
            write_cell(&s.page, 80 * 23 + x, cell_word(x < 20 ? c : ' ', 0x07));
        pass();
    }
}
BENCHMARK(scroll);

void nothing_changed(benchmark::State& state) {
    screen();
    pass();
    for (auto _ : state) pass();
}
BENCHMARK(nothing_changed);

// Prints the usual table, then each case as a ratio to the memcpy.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The median of the repetitions when there are several.
        for (const auto& r : runs) {
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times[name] = r.GetAdjustedRealTime(), from_median.insert(name);
            else if (r.run_type == Run::RT_Iteration && !from_median.count(name))
                times[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double base = times["memcpy_frame"];
        if (base <= 0) return;
        struct target {
            const char* name;
            double limit;
        };
        for (const target& t :
             {target{"full_render", 2.0}, target{"full_render_baseline_stores", 2.0},
              target{"one_changed_cell", 0.05}, target{"typed_digit", 0.05}, target{"scroll", 1.2},
              target{"nothing_changed", 0.01}}) {
            double ratio = times[t.name] / base;
            std::printf("%-28s %8.4f x memcpy (target <= %g) %s\n", t.name, ratio, t.limit,
                        ratio <= t.limit ? "ok" : "OVER");
        }
    }

  private:
    std::map<std::string, double> times;
    std::set<std::string> from_median;
};

} // namespace

int main(int argc, char** argv) {
    // The machine may be shared: medians of several repetitions by default,
    // the repetitions of all cases run in a shuffled order, so that a load
    // that comes and goes weighs on the memcpy as on the cases measured
    // against it (flags given on the command line come later and win).
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=15";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    char min_time[] = "--benchmark_min_time=0.2";
    args.push_back(repetitions);
    args.push_back(min_time);
    args.push_back(aggregates);
    args.push_back(interleaved);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
