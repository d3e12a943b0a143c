// A long run of the dialogue: calculation after calculation typed with XTest
// as fast as the program takes them, with the program's resident memory
// compared between the end of a warm-up and the end of the run.
//
// VORENDIL_SOAK_COUNT sets the number of calculations (100 by default; the
// full soak is 1,000). Each calculation's keys are sent only once the
// program asks for its first number, so the type-ahead ring (15 pairs) never
// overflows and no key is lost.
#include <algorithm>
#include <cstdio>

#include "program_fixture.h"

using namespace e2e;

namespace {

constexpr int warm_up = 10;
constexpr long allowed_growth_kib = 1024;

class soak : public program_test {
  protected:
    // Rows of the output, counted from the top of an endless screen, and
    // where they are once the print region (rows 1-24) has scrolled.
    static int screen_row(int line) { return std::min(line, 24); }

    // Waits until the program asks for the first number of calculation k
    // (1-based), with the sum of calculation k - 1 (which was k - 1 + 1)
    // above the question. Reads only those five rows: the screen scrolls
    // and a full capture every few milliseconds is wasted work.
    ::testing::AssertionResult wait_calculation(int k, int timeout_ms) {
        const int prompt = screen_row(3 + 8 * (k - 1));
        const int top = k == 1 ? 1 : prompt - 4;
        const int rows = prompt - top + 1;
        const std::string sum = " " + std::to_string(k);
        int64_t deadline = now_ms() + timeout_ms;
        image img;
        text_screen t;
        for (;;) {
            if (!s.process().running())
                return ::testing::AssertionFailure()
                       << "the program ended before calculation " << k << " (code "
                       << s.process().exit_code() << ", signal " << s.process().term_signal()
                       << "); stderr:\n"
                       << s.process().error_output();
            if (s.x().capture(s.window(), &img, 0, (top - 1) * 16, 640, rows * 16)) {
                t = decode_screen(img, s.font(), 80, rows);
                int p = rows; // the prompt's row within the capture
                if (t.row_trimmed(p) == "?" && t.row_trimmed(p - 1) == first_question &&
                    (k == 1 || t.row_trimmed(p - 4) == sum))
                    return ::testing::AssertionSuccess();
            }
            if (now_ms() >= deadline) break;
            sleep_ms(3);
        }
        return ::testing::AssertionFailure() << "calculation " << k << " never began; screen:\n"
                                             << s.screen().dump();
    }
};

TEST_F(soak, calculations_typed_one_after_another_keep_resident_memory_flat) {
    const int count = std::max(warm_up + 1, env_int("VORENDIL_SOAK_COUNT", 100));
    s.x().focus(s.window());
    long rss_start = -1, rss_peak = 0;
    int64_t started = 0, warm = 0;
    for (int k = 1; k <= count; ++k) {
        ASSERT_TRUE(wait_calculation(k, scaled(10000)));
        if (k == 1) started = now_ms();
        if (k == warm_up + 1) {
            rss_start = s.process().resident_kib();
            warm = now_ms();
        }
        rss_peak = std::max(rss_peak, s.process().resident_kib());
        // k + 1 = the sum that the next wait looks for.
        s.x().type_text(std::to_string(k) + "\n1\ni\n", 0);
    }
    ASSERT_TRUE(wait_calculation(count + 1, scaled(10000)));
    int64_t finished = now_ms();
    long rss_end = s.process().resident_kib();
    rss_peak = std::max(rss_peak, rss_end);
    ASSERT_GT(rss_start, 0);
    ASSERT_GT(rss_end, 0);

    const long growth = rss_end - rss_start;
    const double per_calculation = static_cast<double>(finished - started) / count;
    std::printf("soak: %d calculations in %.1f s (%.1f ms each); VmRSS after %d: %ld KiB, at "
                "the end: %ld KiB, growth %ld KiB, peak %ld KiB\n",
                count, static_cast<double>(finished - started) / 1000.0, per_calculation, warm_up,
                rss_start, rss_end, growth, rss_peak);
    RecordProperty("calculations", count);
    RecordProperty("duration_ms", static_cast<int>(finished - started));
    RecordProperty("measured_ms", static_cast<int>(finished - warm));
    RecordProperty("rss_start_kib", static_cast<int>(rss_start));
    RecordProperty("rss_end_kib", static_cast<int>(rss_end));
    RecordProperty("rss_growth_kib", static_cast<int>(growth));
#ifndef VORENDIL_E2E_SANITIZED
    EXPECT_LE(growth, allowed_growth_kib) << "resident memory grew over the run";
#endif

    // And it still ends as it should.
    s.x().type_text("0\n0\nn\n", 0);
    ASSERT_TRUE(row_becomes(25, end_prompt));
    s.tap(XK_space);
    ending e = watch_end(scaled(10000), false);
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
}

} // namespace
