// The terminal front end's endings run many times: every signal of the
// table at the first prompt and at a random moment of start-up (before and
// while the program takes the terminal), and SIGTERM while the terminal
// takes no output. VORENDIL_SOAK_COUNT / 50 rounds (2 by default; the full
// soak, 1,000, gives 20: 1,000 signal endings). Each run's failure names the signal, the round
// and the moment.
#include "harness.h"
#include "terminal_harness.h"

#include <algorithm>
#include <cstdio>
#include <random>

using namespace e2e;

namespace {

#ifdef VORENDIL_E2E_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

int soak_rounds() {
    return std::max(2, env_int("VORENDIL_SOAK_COUNT", 100) / 50);
}

TEST(soak_terminal, every_ending_signal_at_a_prompt_and_during_start_up_restores_the_terminal) {
    const int rounds = soak_rounds();
    std::mt19937 random(20261221);
    int runs = 0, failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const signal_case& c : terminal_signal_table()) {
            for (int delay : {-1, static_cast<int>(random() % 400)}) {
                const std::string problems = signal_ending_problems(c, delay, sanitized);
                ++runs;
                if (problems.empty()) continue;
                ++failures;
                ADD_FAILURE() << "SIG" << c.name << ", round " << round << ", "
                              << (delay < 0 ? std::string("at the prompt")
                                            : std::to_string(delay) + " ms after the start")
                              << ": " << problems;
            }
        }
    }
    std::printf("%d signal endings, %d failed\n", runs, failures);
}

TEST(soak_terminal, sigterm_while_the_terminal_takes_no_output_always_ends_restored) {
    const int rounds = soak_rounds();
    int64_t worst = 0;
    for (int round = 0; round < rounds; ++round) {
        int64_t took = 0;
        EXPECT_EQ(blocked_output_ending_problems(&took), "") << "round " << round;
        worst = std::max(worst, took);
    }
    std::printf("%d runs, slowest end %lld ms after SIGTERM\n", rounds,
                static_cast<long long>(worst));
}

} // namespace
