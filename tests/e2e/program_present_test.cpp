// What the window shows from one frame to the next, read back from the
// window: the cursor after a typed key.
#include "program_fixture.h"

#include <X11/keysym.h>

using namespace e2e;

namespace {

using window = program_test;

// Row 3 of the window (the first prompt's row), read alone: a few hundred
// microseconds a capture.
bool capture_row_3(session& s, image* out) {
    return s.x().capture(s.window(), out, 0, 32, 640, 16);
}

// A digit typed while the cursor is lit moves the cursor one cell on, and
// the frame that shows the digit shows the cursor lit at its new cell: it
// does not wait for the next lit phase, 260 ms and more later.
TEST_F(window, a_digit_typed_in_the_lit_phase_shows_the_cursor_lit_at_its_new_cell_at_once) {
    ASSERT_TRUE(wait_prompt(3));
    s.x().focus(s.window());
    // The lit phase lasts at least 256 ms where the frames are made. A key
    // judged must have shown its digit early enough in it that the cursor is
    // still lit a frame later, allowing for the lit frame itself having been
    // shown late: 32 ms, more on a busy machine.
    const int64_t one_frame_ms = 40;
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
        s.x().tap(XK_0 + (digit - '0'));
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
        bool cursor_seen = cursor_lit(row, s.font(), 1, column + 1);
        while (!cursor_seen && now_ms() < digit_at + one_frame_ms) {
            sleep_ms(1);
            ASSERT_TRUE(capture_row_3(s, &row));
            cursor_seen = cursor_lit(row, s.font(), 1, column + 1);
        }
        const int64_t shown_after = digit_at - lit_at;
        log += " " + std::string(1, digit) + ":" + std::to_string(shown_after) + "ms" +
               (cursor_seen ? "" : "(no cursor)");
        ++column;
        // A digit that came late in the lit phase (a loaded machine) says
        // nothing: the phase may have ended before the cursor could show.
        if (shown_after + one_frame_ms > judge_within_ms) continue;
        ++judged;
        EXPECT_TRUE(cursor_seen) << "digit " << digit << " shown " << shown_after
                                 << " ms into the lit phase, the cursor not lit at column "
                                 << column << " within " << one_frame_ms << " ms";
    }
    std::printf("digit shown after the cursor lit:%s\n", log.c_str());
    if (judged == 0 && time_scale() > 1)
        GTEST_SKIP() << "too busy a machine: every digit came too late in the lit phase to be "
                        "judged:"
                     << log;
    EXPECT_GE(judged, 1) << "every digit took too long to be judged:" << log;
}

} // namespace
