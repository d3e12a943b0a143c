// The dialogue's print pattern (a working string, a literal or a number text
// joined with " ", the release to the statement mark) against the same work
// done with std::string, counting every heap call made while it runs.
#include "base/conventional_memory.h"
#include "platform/fake_platform.h"
#include "strings/number_text.h"
#include "strings/string_store.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

// Every heap entry of the process goes through these counting wrappers.
namespace {
std::atomic<uint64_t> heap_calls{0};
} // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p != nullptr) heap_calls.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
}

void* operator new(size_t n) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (p != nullptr) heap_calls.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr char title[] = "Vorendil szamologepe";

void start_store() {
    static bool started = false;
    if (started) return;
    started = true;
    install_fake_platform();
    clear_conventional_memory();
    string_store_init();
    string_store_reserve_low_top();
    string_create_permanent_strings();
}

// One statement printing a literal, one printing the sum and a space.
void print_pattern(int32_t mark, float sum) {
    string_descriptor* w = string_new(0, 0);
    string_assign(w, string_from_text(title, sizeof title - 1));
    benchmark::DoNotOptimize(w->text[0]);
    string_free(w);
    string_release_temporaries(mark, 0);

    w = string_new(0, 0);
    string_assign(w, string_concat(single_to_text(sum), string_from_nul_text(" ")));
    benchmark::DoNotOptimize(w->text[0]);
    string_free(w);
    string_release_temporaries(mark, 0);
}

void BM_print_pattern(benchmark::State& state) {
    start_store();
    int32_t mark = temporary_count();
    float sum = 3.0f;
    for (int i = 0; i < 1000; ++i)
        print_pattern(mark, sum + static_cast<float>(i) * 0.5f); // steady state
    uint64_t before = heap_calls.load();
    int64_t n = 0;
    for (auto _ : state) {
        print_pattern(mark, sum);
        sum += 0.5f;
        ++n;
    }
    uint64_t calls = heap_calls.load() - before;
    state.counters["heap_calls_per_iteration"] =
        static_cast<double>(calls) / static_cast<double>(n);
    if (calls != 0) state.SkipWithError("the print pattern called the heap in steady state");
}
BENCHMARK(BM_print_pattern);

// Baseline: the same texts with std::string and snprintf.
void BM_baseline_std_string(benchmark::State& state) {
    float sum = 3.0f;
    uint64_t before = heap_calls.load();
    int64_t n = 0;
    for (auto _ : state) {
        std::string w;
        w = std::string(title, sizeof title - 1);
        benchmark::DoNotOptimize(w.data());
        char number[32];
        std::snprintf(number, sizeof number, "% g", static_cast<double>(sum));
        std::string v = std::string(number) + " ";
        w = v;
        benchmark::DoNotOptimize(w.data());
        sum += 0.5f;
        ++n;
    }
    state.counters["heap_calls_per_iteration"] =
        static_cast<double>(heap_calls.load() - before) / static_cast<double>(n);
}
BENCHMARK(BM_baseline_std_string);

// The number conversion alone, the larger part of the pattern's cost.
void BM_single_to_text(benchmark::State& state) {
    start_store();
    int32_t mark = temporary_count();
    float x = 1.0f / 3.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(single_to_text(x)->length);
        string_release_temporaries(mark, 0);
        x += 1.25f;
    }
}
BENCHMARK(BM_single_to_text);

} // namespace

BENCHMARK_MAIN();
