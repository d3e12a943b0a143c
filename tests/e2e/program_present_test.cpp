// What the window shows from one frame to the next, read back from the
// window: the cursor after a typed key, and the picture after every key, a
// scroll, the cursor's flash and a full-screen cycle, which must be the one
// a whole redraw gives, whether the changed rows reach the window by a
// sub-buffer copy or by a swap.
#include "program_fixture.h"

#include <X11/keysym.h>

#include <string>
#include <utility>
#include <vector>

using namespace e2e;

namespace {

using window = program_test;

// Row 3 of the window (the first prompt's row), read alone: a few hundred
// microseconds a capture.
bool capture_row_3(session& s, image* out) {
    return s.x().capture(s.window(), out, 0, 32, 640, 16);
}

// A digit typed while the cursor is lit moves the cursor one cell on, and
// the cursor is lit at its new cell at once, a frame later at most: it does
// not wait for the next lit phase, 260 ms and more later.
TEST_F(window, a_digit_typed_in_the_lit_phase_shows_the_cursor_lit_at_its_new_cell_at_once) {
    ASSERT_TRUE(wait_prompt(3));
    s.x().focus(s.window());
    // The lit phase lasts at least 256 ms where the frames are made. A key
    // judged must have shown its digit early enough in it that the cursor is
    // still lit a frame later, allowing for the lit frame itself having been
    // shown late: 32 ms, more on a busy machine. A frame is 40 ms here, more
    // on a busy machine.
    const int64_t one_frame_ms = static_cast<int64_t>(40 * load_scale());
    const int64_t judge_within_ms = 256 - static_cast<int64_t>(32 * load_scale());
    const std::string digits = "123456789";
    int judged = 0, column = 3;
    std::string log;
    for (char digit : digits) {
        if (judged >= 4) break;
        image row;
        // The moment the cursor lights at the cell it waits in: after the
        // last look that still saw it dark began (a look made late on a busy
        // machine then counts against the digit, never for it).
        int64_t lit_at = 0, dark_look = 0;
        bool was_lit = true;
        const int64_t edge_deadline = now_ms() + scaled(3000);
        while (now_ms() < edge_deadline) {
            const int64_t look = now_ms();
            ASSERT_TRUE(capture_row_3(s, &row));
            const bool lit = cursor_lit(row, s.font(), 1, column);
            if (lit && !was_lit) {
                lit_at = dark_look;
                break;
            }
            if (!lit) dark_look = look;
            was_lit = lit;
            sleep_ms(1);
        }
        ASSERT_NE(lit_at, 0) << "the cursor never lit at column " << column;
        s.x().tap(static_cast<unsigned long>(XK_0 + (digit - '0')));
        // The first picture with the digit in the cursor's old cell.
        int64_t digit_at = 0;
        const int64_t digit_deadline = now_ms() + scaled(3000);
        while (now_ms() < digit_deadline) {
            ASSERT_TRUE(capture_row_3(s, &row));
            if (decode_screen(row, s.font(), 80, 1).at(1, column).ch == digit) {
                digit_at = now_ms();
                break;
            }
            sleep_ms(1);
        }
        ASSERT_NE(digit_at, 0) << "the digit " << digit << " never appeared";
        // The frames read the page's cells and its cursor one after the
        // other, so the digit's first picture may still have the cursor in
        // the old cell; the next frame has it in the new one. Looked for as
        // long as this lit phase surely lasts: a cursor that waits for the
        // next lit phase is never seen there, whereas a frame held up by a
        // busy machine is. Only looks that came back within that time count,
        // and the cursor is judged missing only by one begun a frame after
        // the digit showed.
        const int64_t phase_surely_lit_until = lit_at + judge_within_ms;
        bool cursor_seen = cursor_lit(row, s.font(), 1, column + 1);
        bool fair_look = false;
        while (!cursor_seen && now_ms() < phase_surely_lit_until) {
            sleep_ms(1);
            const int64_t began = now_ms();
            ASSERT_TRUE(capture_row_3(s, &row));
            if (now_ms() > phase_surely_lit_until) break;
            cursor_seen = cursor_lit(row, s.font(), 1, column + 1);
            if (began >= digit_at + one_frame_ms) fair_look = true;
        }
        // When the cursor did come, for the failure's message.
        int64_t came_after = -1;
        for (const int64_t until = digit_at + 1000; !cursor_seen && now_ms() < until;) {
            ASSERT_TRUE(capture_row_3(s, &row));
            if (cursor_lit(row, s.font(), 1, column + 1)) came_after = now_ms() - digit_at;
            if (came_after >= 0) break;
            sleep_ms(1);
        }
        const int64_t shown_after = digit_at - lit_at;
        log += " " + std::string(1, digit) + ":" + std::to_string(shown_after) + "ms" +
               (cursor_seen ? "" : "(no cursor)");
        ++column;
        // A digit that came late in the lit phase (a loaded machine) says
        // nothing: the phase may have ended before the cursor could show.
        if (shown_after + one_frame_ms > judge_within_ms || !(cursor_seen || fair_look)) continue;
        ++judged;
        EXPECT_TRUE(cursor_seen) << "digit " << digit << " shown " << shown_after
                                 << " ms into the lit phase, the cursor not lit at column "
                                 << column << " by " << judge_within_ms << " ms into it; lit there "
                                 << (came_after < 0 ? std::string("not within 1 s")
                                                    : std::to_string(came_after) + " ms")
                                 << " after the digit showed";
    }
    std::printf("digit shown after the cursor lit:%s\n", log.c_str());
    if (judged == 0 && time_scale() > 1)
        GTEST_SKIP() << "too busy a machine: every digit came too late in the lit phase to be "
                        "judged:"
                     << log;
    EXPECT_GE(judged, 1) << "every digit took too long to be judged:" << log;
}

// The dialogue's screen as the test expects it: the lines printed so far
// (the print region shows the last 24) and the cursor at the end of the last.
struct screen_model {
    std::vector<std::string> lines;
    int visible_first() const {
        return lines.size() > 24 ? static_cast<int>(lines.size()) - 24 : 0;
    }
    std::string row(int r) const { // 1-based row of the window
        const size_t i = static_cast<size_t>(visible_first() + r - 1);
        return r <= 24 && i < lines.size() ? lines[i] : "";
    }
    int cursor_row() const { return static_cast<int>(lines.size()) - visible_first(); }
    int cursor_col() const { return static_cast<int>(lines.back().size()) + 1; }
};

// Whether the extension that shows a part of the back buffer is hidden.
class window_pictures : public program_test, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) s.set_program_env({{"VORENDIL_NO_COPY_SUB_BUFFER", "1"}});
        program_test::SetUp();
    }

    // Every row of the window pixel for pixel as the model's text drawn
    // whole in the dialogue's colours (the cursor's cell may be lit or
    // dark), waiting up to timeout_ms for it.
    ::testing::AssertionResult shows(const screen_model& m, const std::string& when,
                                     int timeout_ms = 3000) {
        const int64_t deadline = now_ms() + scaled(timeout_ms);
        std::string failures;
        for (;;) {
            image img;
            failures.clear();
            if (!s.x().capture(s.window(), &img) || img.width != 640 || img.height != 400) {
                failures = "no 640 x 400 picture";
            } else {
                for (int r = 1; r <= 25; ++r) {
                    std::vector<int> either;
                    if (r == m.cursor_row()) either.push_back(m.cursor_col());
                    const int wrong = row_mismatches(img, s.font(), r, m.row(r), 7, either);
                    if (wrong)
                        failures += "\n  row " + std::to_string(r) + ": " + std::to_string(wrong) +
                                    " pixels differ from \"" + m.row(r) + "\"";
                }
                if (failures.empty()) return ::testing::AssertionSuccess();
            }
            if (now_ms() >= deadline) break;
            sleep_ms(5);
        }
        return ::testing::AssertionFailure() << when << ":" << failures << "\nscreen:\n"
                                             << s.screen().dump();
    }

    // Types one key and checks the picture that follows.
    void key(screen_model& m, char c) {
        if (c == '\b') {
            s.x().tap(XK_BackSpace);
            m.lines.back().pop_back();
        } else {
            s.x().tap(static_cast<unsigned long>(c));
            m.lines.back() += c;
        }
        ASSERT_TRUE(shows(m, std::string("after the key '") + c + "'"));
    }
    // Types an answer key by key, each key checked, then Enter.
    void answer(screen_model& m, const std::string& keys) {
        for (char c : keys) {
            key(m, c);
            if (HasFatalFailure()) return;
        }
        s.x().tap(XK_Return);
    }
    // Through two changes of the cursor's flash at the prompt, the picture
    // checked at each.
    void flashes(const screen_model& m) {
        image cell;
        auto lit = [&] {
            return s.x().capture(s.window(), &cell, (m.cursor_col() - 1) * 8,
                                 (m.cursor_row() - 1) * 16, 8, 16) &&
                   cursor_lit(cell, s.font(), 1, 1);
        };
        bool was = lit();
        for (int changes = 0; changes < 2;) {
            const int64_t deadline = now_ms() + scaled(2000);
            bool now = was;
            while (now == was && now_ms() < deadline) {
                sleep_ms(2);
                now = lit();
            }
            ASSERT_NE(now, was) << "the cursor stopped flashing";
            was = now;
            ++changes;
            ASSERT_TRUE(shows(m, now ? "at a lit phase" : "at a dark phase", 100));
        }
    }
};

TEST_P(window_pictures, after_every_key_flash_scroll_and_full_screen_cycle_equal_a_whole_redraw) {
    ASSERT_TRUE(wait_prompt(3));
    s.x().focus(s.window());
    screen_model m;
    m.lines = {title_text, first_question, "? "};
    ASSERT_TRUE(shows(m, "at the first prompt"));
    ASSERT_NO_FATAL_FAILURE(flashes(m));
    // Three calculations: the third scrolls the print region.
    const std::vector<std::pair<std::string, std::string>> sums = {
        {"12\b5", "27"}, {"3", "40\b\b41"}, {"100", "23"}};
    const std::vector<std::string> results = {" 42", " 44", " 123"};
    for (size_t i = 0; i < sums.size(); ++i) {
        if (i > 0) m.lines.insert(m.lines.end(), {first_question, "? "});
        ASSERT_NO_FATAL_FAILURE(answer(m, sums[i].first));
        m.lines.insert(m.lines.end(), {second_question, "? "});
        ASSERT_TRUE(shows(m, "at the second question"));
        ASSERT_NO_FATAL_FAILURE(answer(m, sums[i].second));
        m.lines.insert(m.lines.end(), {sum_heading, results[i], more_question, "? "});
        ASSERT_TRUE(shows(m, "at the question whether to add more"));
        if (i == 0) {
            ASSERT_NO_FATAL_FAILURE(flashes(m));
        }
        ASSERT_NO_FATAL_FAILURE(answer(m, "i"));
    }
    m.lines.insert(m.lines.end(), {first_question, "? "});
    ASSERT_TRUE(shows(m, "after the scroll"));
    ASSERT_NO_FATAL_FAILURE(flashes(m));
    // Full screen and back: five Alt+Enter, then the window at its size
    // again, and keys after it.
    for (int i = 0; i < 5; ++i) {
        alt_enter();
        sleep_ms(scaled(150));
    }
    ASSERT_EQ(wait_window_size(s, 640, 400).width, 640);
    ASSERT_TRUE(shows(m, "back from full screen", 5000));
    s.x().focus(s.window());
    ASSERT_NO_FATAL_FAILURE(key(m, '7'));
    ASSERT_NO_FATAL_FAILURE(key(m, '\b'));
    ASSERT_NO_FATAL_FAILURE(flashes(m));
}

INSTANTIATE_TEST_SUITE_P(window, window_pictures, ::testing::Values(false, true),
                         [](const auto& test) {
                             return std::string(test.param ? "hidden" : "offered");
                         });

} // namespace
