/*
 * Checks what start-up produces: the command line string, the clock base and the state left in the
 * runtime's global records. The first two are tested by calling the function directly, with tables
 * of cases or with clock readings taken on both sides of the call. For the rest, one suite runs
 * runtime_static_init and then startup_prepare a single time on a fake platform, and its tests
 * read what that run left. They share this state, so none of them may change it. A further
 * start-up, with a failing directory change, runs in a child process.
 */
#include "base/process_state.h"
#include "runtime/program_end.h"
#include "runtime/service_threads.h"
#include "runtime/startup.h"
#include "runtime/variable_area.h"
#include "runtime_fixture.h"
#include "screen/screen.h"
#include "strings/string_store.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The size comes from the descriptor, so the text needs no terminating zero.
std::string text_of(const string_descriptor* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

struct command_line_case {
    std::vector<const char*> arguments; // after the program name
    // One space goes between neighbours, even empty ones: two empty arguments give a single space,
    // and no arguments give an empty text.
    const char* expected;
};

// Arguments as the process start-up split them: grouping is not recoverable.
const command_line_case command_line_cases[] = {
    {{}, ""},
    {{"a b", "c"}, "a b c"},
    {{"x"}, "x"},
    {{"", ""}, " "},
    {{"--geometry", "640x400", "chain"}, "--geometry 640x400 chain"},
};

class command_line_test : public runtime_test,
                          public ::testing::WithParamInterface<command_line_case> {
  protected:
    void SetUp() override {
        runtime_test::SetUp();
        runtime_static_init();
    }
};

TEST_P(command_line_test, joins_the_arguments_with_single_spaces) {
    // The literals are cast to fit the argv type of main. build_command_line may therefore only
    // read them, as writing to a literal is undefined.
    std::vector<char*> argv{const_cast<char*>("vorendil")};
    for (const char* a : GetParam().arguments) argv.push_back(const_cast<char*>(a));
    // Taken before the call, so that an equal count afterwards, together with a temporary flag of
    // 0, shows that the result does not occupy a temporary.
    int32_t mark = temporary_count();
    string_descriptor* line = build_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(text_of(line), GetParam().expected);
    EXPECT_EQ(line->temporary, 0);
    EXPECT_EQ(temporary_count(), mark);
}

INSTANTIATE_TEST_SUITE_P(arguments, command_line_test, ::testing::ValuesIn(command_line_cases));

TEST(local_day_ms_at, counts_milliseconds_since_local_midnight) {
    uint32_t ms = local_day_ms_at(1700000000000);
    EXPECT_LT(ms, 86400000u);
    EXPECT_EQ(ms % 1000, 0u);
    // The second instant may fall past midnight, where the plain difference would wrap below zero.
    // Adding a day first prevents that: from 86399000 to 0 gives (0 + 86400000 - 86399000) %
    // 86400000 = 1000.
    EXPECT_EQ((local_day_ms_at(1700000001000) + 86400000 - ms) % 86400000, 1000u);
}

// In each case seconds * 1000 + ms equals epoch_ms, with ms from 0 to 999. For -1 that means
// second -1 and 999 ms, since -1000 + 999 = -1; a division truncating towards zero would give
// second 0 instead.
struct wall_clock_case {
    int64_t epoch_ms;
    int64_t seconds;
    uint32_t ms;
};

// Whole seconds round down, before 1970 as after it.
const wall_clock_case wall_clock_cases[] = {
    {1700000000000, 1700000000, 0},
    {1700000000123, 1700000000, 123},
    {1700000000999, 1700000000, 999},
    {-1, -1, 999},
    {-1000, -1, 0},
};

// No wrap at midnight is needed in the sum: adding less than 1000 ms to a whole second stays
// within that second, and so within the day.
TEST(local_day_ms_at, keeps_the_wall_clock_milliseconds) {
    for (const auto& c : wall_clock_cases)
        EXPECT_EQ(local_day_ms_at(c.epoch_ms), local_day_ms_at(c.seconds * 1000) + c.ms)
            << c.epoch_ms;
}

TEST_F(runtime_test, clock_base_takes_the_clock_low_bits_and_the_time_of_day) {
    // The value needs 33 bits. Keeping the low 32 drops the leading 1 and leaves 0x123.
    fake->clock_value.store(0x100000123LL);
    take_clock_base();
    EXPECT_EQ(process_state.clock_base_ticks, 0x123u);
    EXPECT_LT(process_state.clock_base_ms, 86400000u);
}

int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The two outer readings bracket the one made by take_clock_base, so the order of the three calls
// matters. A base cut to whole seconds would normally land before the first reading and come out
// as nearly a full day of offset.
TEST_F(runtime_test, clock_base_is_the_wall_clock_at_that_moment_with_its_milliseconds) {
    const int64_t before = wall_clock_ms();
    take_clock_base();
    const int64_t after = wall_clock_ms();
    // Within [before, after] on the day's circle (midnight may fall between).
    constexpr uint32_t day = 86400000;
    const uint32_t from = local_day_ms_at(before);
    // Both distances are measured forward from the first reading, modulo one day. With from =
    // 86399990 and a base of 5 the offset is (5 + 86400000 - 86399990) % 86400000 = 15, so a
    // midnight in between does no harm.
    const uint32_t base_offset = (process_state.clock_base_ms + day - from) % day;
    const uint32_t span = (local_day_ms_at(after) + day - from) % day;
    EXPECT_LE(base_offset, span) << "base " << process_state.clock_base_ms << ", wall clock from "
                                 << from << " over " << span << " ms";
}

// Start-up runs once per test process: its storage lives for the process.
class startup_test : public runtime_test {
  protected:
    // The fake platform must be in place, with its executable path set, before startup_prepare
    // runs, because the expected directory is derived from that path.
    static void SetUpTestSuite() {
        fake_platform& fake = install_fake_platform();
        fake.set_executable_path("/opt/games/vorendil/vorendil");
        runtime_static_init();
        char* argv[] = {const_cast<char*>("vorendil"), const_cast<char*>("one"),
                        const_cast<char*>("two")};
        startup_prepare(3, argv);
        // Copied straight after start-up, so the test compares the directory as start-up left it,
        // whatever the fake is used for later.
        directory_after_startup = fake.last_directory();
    }
    static inline std::string directory_after_startup;
};

TEST_F(startup_test, makes_the_executable_directory_current) {
    EXPECT_EQ(directory_after_startup, "/opt/games/vorendil");
}

TEST_F(startup_test, builds_the_command_line) {
    EXPECT_EQ(text_of(process_state.command_line), "one two");
}

// Slot 0 is taken, but it has no routine, is not running and has no event pending. The count of 1
// shows that start-up created no other timer.
TEST_F(startup_test, main_timer_exists_unbound_and_off) {
    const timer_entry& t = service_state.timer_table[0];
    EXPECT_EQ(t.in_use.load(), 1);
    EXPECT_EQ(t.routine.load(), 0);
    EXPECT_EQ(t.state.load(), 0);
    EXPECT_EQ(t.pending.load(), 0);
    EXPECT_EQ(service_state.timer_count.load(), 1);
}

TEST_F(startup_test, builds_the_80_by_25_text_screen) {
    const image_record* page = display_page_record();
    // Stops the test here on a null page, since the checks below dereference it.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 80);
    EXPECT_EQ(page->height, 25);
    EXPECT_EQ(page_rows(page), 25);
    EXPECT_EQ(screen_state.auto_extend, 1);
}

TEST_F(startup_test, creates_the_permanent_empty_string_in_the_low_block) {
    ASSERT_NE(string_permanent_empty, nullptr);
    EXPECT_EQ(string_permanent_empty->length, 0);
    EXPECT_EQ(string_permanent_empty->in_low_block, 1);
    EXPECT_EQ(string_store.low_top, 65528 - 4 * 2);
}

TEST_F(runtime_test, a_failing_directory_change_is_ignored) {
    // The statement runs in a child process, so this extra start-up leaves the parent's records
    // untouched. _Exit ends the child with code 0 only if startup_prepare returned, and the
    // message on stderr shows that an argument count of 0 with a null argv gives an empty command
    // line.
    EXPECT_EXIT(
        {
            fake->fail_change_directory.store(true);
            runtime_static_init();
            startup_prepare(0, nullptr);
            std::fprintf(stderr, "started, command line length %d\n",
                         process_state.command_line->length);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "started, command line length 0");
}

// The first block is already set up at its full size while nothing has been handed out from it. A
// test in this suite that took a cell would break the second check.
TEST_F(startup_test, variable_area_starts_with_its_first_block) {
    EXPECT_EQ(variable_area.block_size, variable_area_first_block);
    EXPECT_EQ(variable_area.used, 0u);
}

} // namespace
