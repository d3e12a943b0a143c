// The lost-connection and destroyed-window endings, run many times: a race
// between two threads that both find the connection gone shows up in a
// fraction of runs only. VORENDIL_SOAK_COUNT / 20 runs of each (5 by
// default; the full soak, 1,000, gives 50).
#include <algorithm>

#include "outside_fixture.h"

using namespace e2e;

namespace {

int soak_runs() {
    return std::max(5, env_int("VORENDIL_SOAK_COUNT", 100) / 20);
}

using soak_lost_display = outside_at;

TEST_P(soak_lost_display, killing_the_server_always_ends_with_code_1_and_one_line) {
    kill_server_runs(soak_runs());
}

INSTANTIATE_TEST_SUITE_P(at, soak_lost_display,
                         ::testing::Values(moment::prompt, moment::ending_prompt, moment::paused,
                                           moment::error_box),
                         moment_name);

using soak_outside = outside_test;

TEST_F(soak_outside, killing_the_client_during_a_key_flood_always_ends_with_code_1_and_one_line) {
    kill_client_during_flood_runs(soak_runs());
}

// VORENDIL_SOAK_COUNT / 5 runs (20 by default; the full soak gives 200).
TEST_F(soak_outside, killing_the_server_during_start_up_always_ends_with_code_1_and_one_line) {
    kill_server_during_start_up(std::max(20, env_int("VORENDIL_SOAK_COUNT", 100) / 5));
}

TEST_F(soak_outside, killing_the_client_and_destroying_the_window_always_end_as_they_should) {
    const int runs = soak_runs();
    int64_t worst_kill = 0, worst_destroy = 0;
    for (int run = 0; run < runs; ++run) {
        int64_t took = 0;
        ASSERT_TRUE(reach(moment::prompt));
        int64_t at = now_ms();
        s->x().kill_client(s->window());
        ASSERT_TRUE(ends_with(1, display_lost_line(s->display_name()), at, scaled(1000), &took))
            << "client killed, run " << run;
        worst_kill = std::max(worst_kill, took);
        ASSERT_TRUE(reach(moment::prompt));
        at = now_ms();
        s->x().destroy_window(s->window());
        ASSERT_TRUE(ends_with(0, "", at, scaled(1000), &took)) << "window destroyed, run " << run;
        worst_destroy = std::max(worst_destroy, took);
    }
    std::printf("%d runs each: client killed, worst %lld ms; window destroyed, worst %lld ms\n",
                runs, static_cast<long long>(worst_kill), static_cast<long long>(worst_destroy));
}

} // namespace
