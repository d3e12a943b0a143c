// The three-frame pool between frame production and presentation, with the
// real produce_frame and take_frame_for_presentation.
//
// Two interleavings once lost a typed character for good: presentation
// marking its new frame shown before freeing the old one (production then
// found no free frame and overwrote the frame it had just published, and
// patched its next frame onto an older one), and presentation freeing an
// older ready frame that production had meanwhile taken and published
// again. A test hook between the steps of each side makes them happen: once
// each, deterministically, on one thread; and at random in a stress run on
// two threads, in which every production pass writes one new cell and,
// after a quiet end, the last frame taken must show every cell written.
//
// VORENDIL_POOL_ROUNDS sets the stress run's passes (2,000 by default; the
// soak tier runs many more).
#include "frames/frames.h"

#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/startup_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

int rounds() {
    const char* v = std::getenv("VORENDIL_POOL_ROUNDS");
    int n = v && *v ? std::atoi(v) : 0;
    return n > 0 ? n : 2000;
}

// The most frames seen shown at once at a step of presentation. Counted
// only there: presentation alone moves frames into and out of the shown
// state, so its own reads of the three states add up to what held at one
// moment, where another thread's could mix two moments.
std::atomic<int> most_shown{0};

void count_shown() {
    int shown = 0;
    for (const auto& f : frame_production.frame_pool) shown += f.frame_state() == frame_shown;
    int seen = most_shown.load();
    while (shown > seen && !most_shown.compare_exchange_weak(seen, shown)) {
    }
}

// Widens the moment between two steps of one side, now and then: a long
// pause lets production make several passes in between; mostly there is
// none, so that presentation also wins its frames.
void sleep_between_steps(frame_pool_step step) {
    thread_local std::minstd_rand random(7);
    const bool presentation = step != frame_pool_step::production_before_take;
    if (presentation) count_shown();
    auto now_and_then = [](int longest_us) {
        if (random() % 4 == 0)
            std::this_thread::sleep_for(
                std::chrono::microseconds(random() % static_cast<unsigned>(longest_us)));
        else
            std::this_thread::yield();
    };
    switch (step) {
    case frame_pool_step::presentation_between_steps: now_and_then(400); break;
    case frame_pool_step::presentation_before_free: now_and_then(100); break;
    case frame_pool_step::production_before_take: std::this_thread::yield(); break;
    }
    if (presentation) count_shown();
}

class frame_pool : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fake_platform();
        fill_font_metrics();
        install_palettes_and_glyphs();
        init_frame_pool();
        bind_frame_counter(nullptr); // phases stay 0: no cursor, no blink
        screen_state.display_lock.store(0);
        show_text_page(&page, &cells, palette, 80, 25, 16);
        most_shown.store(0);
    }
    void TearDown() override {
        frame_pool_step_hook.store(nullptr);
        screen_state.display_page.record.store(nullptr);
    }

    // Cells (of 2,000) whose 8 x 16 pixels differ between two frames.
    static int differing_cells(const uint32_t* a, const uint32_t* b) {
        int n = 0;
        for (int cell = 0; cell < 80 * 25; ++cell) {
            int x0 = (cell % 80) * 8, y0 = (cell / 80) * 16;
            bool same = true;
            for (int y = y0; y < y0 + 16 && same; ++y)
                same = std::memcmp(a + y * 640 + x0, b + y * 640 + x0, 8 * 4) == 0;
            n += !same;
        }
        return n;
    }

  public:
    // One production pass that has something new to show: cell k written.
    void pass_writing(int k) {
        uint8_t c = static_cast<uint8_t>('A' + (k / (80 * 25)) % 26);
        write_cell(&page, static_cast<size_t>(k % (80 * 25)), cell_word(c, 7));
        produce_frame();
    }
    // Cells of frame index that differ from the page drawn whole.
    int missing_cells(int index) {
        std::vector<uint32_t> seen(frame_production.frame_pool[index].pixels,
                                   frame_production.frame_pool[index].pixels + 640 * 400);
        screen_state.last_frame_valid.store(0);
        produce_frame();
        bool is_new = false;
        int whole = take_frame_for_presentation(&is_new);
        if (whole < 0 || !is_new) return -1;
        return differing_cells(seen.data(), frame_production.frame_pool[whole].pixels);
    }
    void set(int i, int32_t state, uint64_t order) {
        frame_production.frame_pool[i].state_and_order.store(frame_word(state, order));
    }

    image_record page{};
    std::vector<uint16_t> cells;
    uint32_t palette[256] = {};
};

// Presentation stops between choosing its frame and changing the pool while
// production makes two passes: the first publishes into the free frame, the
// second must not overwrite that one (it is the base it patches onto).
TEST_F(frame_pool, production_never_overwrites_the_frame_it_published_last) {
    bool is_new = false;
    pass_writing(0);
    ASSERT_GE(take_frame_for_presentation(&is_new), 0);
    pass_writing(1); // ready, newer than the shown one; one frame free
    static frame_pool* self;
    static int next_cell;
    self = this;
    next_cell = 2;
    frame_pool_step_hook.store([](frame_pool_step step) {
        count_shown();
        if (step != frame_pool_step::presentation_between_steps || next_cell > 3) return;
        self->pass_writing(next_cell++);
        self->pass_writing(next_cell++);
        count_shown();
    });
    take_frame_for_presentation(&is_new);
    frame_pool_step_hook.store(nullptr);
    int newest = take_frame_for_presentation(&is_new);
    ASSERT_GE(newest, 0);
    EXPECT_EQ(frame_production.frame_pool[newest].order(), 4u);
    EXPECT_EQ(missing_cells(newest), 0) << "a cell written in the pause is missing";
    EXPECT_LE(most_shown.load(), 1) << "two frames were shown at once";
}

// Presentation is about to free an older ready frame when production takes
// that frame, renders and publishes it again: the newest frame must stay.
TEST_F(frame_pool, presentation_never_frees_a_frame_published_again_meanwhile) {
    screen_state.last_frame_valid.store(0); // the pass draws whole: no frame has pixels yet
    set(0, frame_ready, 3);
    set(1, frame_ready, 2);
    set(2, frame_shown, 1);
    frame_production.next_frame_order = 4;
    frame_production.last_published_order = 3;
    static frame_pool* self;
    static bool done;
    self = this;
    done = false;
    frame_pool_step_hook.store([](frame_pool_step step) {
        if (step != frame_pool_step::presentation_before_free || done) return;
        done = true;
        self->pass_writing(0); // takes frame 1 (the older ready one) as order 4
    });
    bool is_new = false;
    EXPECT_EQ(take_frame_for_presentation(&is_new), 0);
    frame_pool_step_hook.store(nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(frame_production.frame_pool[1].frame_state(), frame_ready)
        << "the frame published during the freeing was freed";
    EXPECT_EQ(frame_production.frame_pool[1].order(), 4u);
    EXPECT_EQ(take_frame_for_presentation(&is_new), 1);
    EXPECT_TRUE(is_new);
}

TEST_F(frame_pool, the_last_frame_taken_shows_every_written_cell_under_two_threads) {
    frame_pool_step_hook.store(sleep_between_steps);
    const int passes = rounds();
    std::atomic<bool> quiet{false};
    // Presentation: takes every new frame, reads all its pixels (as the
    // upload does), and must never see an older frame after a newer one.
    std::atomic<int> taken{0}, out_of_order{0};
    std::thread presentation([&] {
        uint64_t last = 0;
        uint32_t sum = 0;
        while (!quiet.load(std::memory_order_acquire)) {
            bool is_new = false;
            int index = take_frame_for_presentation(&is_new);
            if (index < 0 || !is_new) {
                std::this_thread::yield();
                continue;
            }
            const display_frame& f = frame_production.frame_pool[index];
            uint64_t order = f.order();
            if (order <= last) out_of_order.fetch_add(1);
            last = order;
            for (int i = 0; i < f.frame_width * f.frame_height; ++i) sum += f.pixels[i];
            taken.fetch_add(1);
        }
        if (sum == 1) std::printf(" "); // keeps the reads
    });
    // Production: one new cell per pass, somewhere else each time.
    for (int k = 0; k < passes; ++k) pass_writing(k);
    produce_frame(); // finds nothing new
    quiet.store(true, std::memory_order_release);
    presentation.join();
    frame_pool_step_hook.store(nullptr);

    bool is_new = false;
    int last = take_frame_for_presentation(&is_new);
    ASSERT_GE(last, 0);
    ASSERT_EQ(frame_production.frame_pool[last].frame_width, 640);
    const int missing = missing_cells(last);
    std::printf("%d passes, %d frames taken by presentation, %d written cells missing, at most %d "
                "frames shown at once\n",
                passes, taken.load(), missing, most_shown.load());
    EXPECT_EQ(missing, 0) << "written cells missing from the last frame taken";
    EXPECT_EQ(out_of_order.load(), 0) << "an older frame was shown after a newer one";
    EXPECT_LE(most_shown.load(), 1) << "two frames were shown at once";
}

} // namespace
