#include "runtime/startup.h"

#include "base/conventional_memory.h"
#include "base/process_state.h"
#include "base/statement_frame.h"
#include "frames/frames.h"
#include "input/keyboard.h"
#include "platform/platform.h"
#include "runtime/program_end.h"
#include "runtime/service_threads.h"
#include "runtime/variable_area.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "strings/string_store.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

void set_main_timer_entry() {
    timer_entry& t = service_state.timer_table[0];
    t.in_use.store(1, std::memory_order_relaxed);
    t.routine.store(0, std::memory_order_relaxed);
    t.pending.store(0, std::memory_order_relaxed);
    t.state.store(0, std::memory_order_relaxed);
    service_state.timer_count.store(1, std::memory_order_relaxed);
}

void enter_executable_directory() {
    std::string directory = executable_directory(platform().executable_path());
    // A failing change of directory leaves the current one as it was.
    (void)platform().change_directory(directory.c_str());
}

} // namespace

void runtime_static_init() {
    string_store_init();
}

string_descriptor* build_command_line(int argc, char** argv) {
    if (argc < 2) return string_new(0, 0);
    int32_t length = argc - 2; // one separator between each two arguments
    for (int i = 1; i < argc; ++i) length += static_cast<int32_t>(std::strlen(argv[i]));
    string_descriptor* line = string_new(length, 0);
    uint8_t* out = line->text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) *out++ = ' ';
        size_t n = std::strlen(argv[i]);
        std::memcpy(out, argv[i], n);
        out += n;
    }
    return line;
}

namespace {

// Seconds since local midnight of time value t; false without local time.
bool local_day_seconds(int64_t t, uint32_t* seconds) {
    std::time_t value = static_cast<std::time_t>(t);
    std::tm parts{};
    if (!localtime_r(&value, &parts)) return false;
    *seconds = static_cast<uint32_t>(parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec);
    return true;
}

} // namespace

uint32_t local_day_ms_at(int64_t epoch_ms) {
    int64_t seconds = epoch_ms / 1000, ms = epoch_ms % 1000;
    if (ms < 0) seconds -= 1, ms += 1000; // whole seconds round down before 1970 too
    uint32_t day_seconds = 0;
    if (!local_day_seconds(seconds, &day_seconds)) return 0;
    return day_seconds * 1000 + static_cast<uint32_t>(ms);
}

void take_clock_base() {
    // The wall clock has milliseconds: the base is taken now, with no wait
    // for the next second.
    const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    process_state.clock_base_ticks = static_cast<uint32_t>(clock_ms());
    process_state.clock_base_ms = local_day_ms_at(wall);
}

namespace {

// What the whole process sees: set before any other thread runs.
void prepare_process() {
    // Before any thread that could show a box exists.
    platform_set_box_wait_hook(act_on_end_while_in_box);
    enter_executable_directory();
}

// The runtime's own state, which no other thread reads before its threads
// start (or before startup_wait_started returns).
void prepare_runtime(int argc, char** argv) {
    init_display_state();
    bind_frame_counter(&service_state.frame_counter);
    set_main_timer_entry();
    fill_font_metrics();
    init_image_table();
    scan_code_buffer_set_first(0x81);
    variable_area_init();
    clear_conventional_memory();
    string_store_reserve_low_top();
    string_create_permanent_strings();
    process_state.command_line = build_command_line(argc, argv);
    take_clock_base();
    init_keyboard();
    install_palettes_and_glyphs();
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    screen_state.auto_extend = 1;
}

} // namespace

void startup_prepare(int argc, char** argv) {
    prepare_process();
    prepare_runtime(argc, argv);
}

void startup_start_threads(void (*program)()) {
    platform_start_thread(program);
    platform_start_thread(timer_thread);
    screen_state.display_thread_running.store(1, std::memory_order_release);
    platform_start_thread([] { runtime_main_loop(); });
}

namespace {

// The start handed to the starting thread; written before it starts, never
// freed (the process may end while the thread still reads it).
struct start_beside {
    int argc;
    char** argv;
    void (*program)();
};
start_beside* beside = nullptr; // the main thread's
std::atomic<uint32_t> beside_started{0};

void run_start_beside() {
    runtime_static_init();
    prepare_runtime(beside->argc, beside->argv);
    startup_start_threads(beside->program);
    beside_started.store(1, std::memory_order_release);
}

} // namespace

void startup_start_beside(int argc, char** argv, void (*program)()) {
    prepare_process();
    // The window toolkit takes its own options out of argv meanwhile: the
    // command line is built from a copy made now, as it was given.
    auto* words = new std::vector<std::string>(argv, argv + argc);
    auto* pointers = new std::vector<char*>;
    for (std::string& word : *words) pointers->push_back(word.data());
    pointers->push_back(nullptr);
    beside = new start_beside{argc, pointers->data(), program};
    platform_start_thread(run_start_beside);
}

void startup_wait_started() {
    if (!beside) return;
    while (beside_started.load(std::memory_order_acquire) == 0) {
        // A start that fails ends the process from the starting thread,
        // which first needs this thread out of the way.
        platform_main_thread_waiting();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
