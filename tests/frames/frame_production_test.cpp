#include "frames/frames.h"

#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/screen_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Glyph source of each built-in font, as the font tables describe it.
struct font_case {
    int32_t font;
    int columns, rows; // a screen that fills 640 x 400 with this font
    int fw, fh;
    int first_glyph_row;
    bool doubled;
};

// A text page in memory, selected as the display page, and a frame counter
// that the test steps.
class frame_production_test : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = &install_fake_platform();
        fill_font_metrics();
        install_palettes_and_glyphs();
        init_frame_pool();
        bind_frame_counter(&counter);
        screen_state.display_lock.store(0);
        screen_state.last_frame_valid.store(0);
        make_page(80, 25, 16);
    }
    void TearDown() override {
        screen_state.display_page.record.store(nullptr);
        bind_frame_counter(nullptr);
    }

    void make_page(int columns, int rows, int32_t font) {
        show_text_page(&page, &cells, palette, columns, rows, font);
    }

    void put(int row, int col, uint8_t c, uint8_t a) {
        write_cell(&page, static_cast<size_t>((row - 1) * page.width + (col - 1)), cell_word(c, a));
    }
    void print(int row, int col, const std::string& text, uint8_t a) {
        for (size_t i = 0; i < text.size(); ++i)
            put(row, col + static_cast<int>(i), static_cast<uint8_t>(text[i]), a);
    }

    // The frame the last pass published, or null when it published nothing.
    const display_frame* published() const {
        uint64_t latest = frame_production.latest_frame_order.load();
        for (const auto& f : frame_production.frame_pool)
            if (f.order() == latest && f.frame_state() == frame_ready) return &f;
        return nullptr;
    }
    int ready_count() const {
        int n = 0;
        for (const auto& f : frame_production.frame_pool) n += f.frame_state() == frame_ready;
        return n;
    }
    static uint32_t pixel(const display_frame* f, int x, int y) {
        return f->pixels[static_cast<size_t>(y * f->frame_width + x)];
    }

    // What one cell looks like without any cursor: foreground where the
    // glyph is set, background elsewhere; blink hides the foreground.
    uint32_t expected_pixel(const font_case& fc, int x, int y, int blink_phase) const {
        int col = x / fc.fw, row = y / fc.fh;
        uint16_t w = cells[static_cast<size_t>(row * page.width + col)];
        uint8_t c = static_cast<uint8_t>(w & 0xFF), a = static_cast<uint8_t>(w >> 8);
        int px = x % fc.fw, py = y % fc.fh + fc.first_glyph_row;
        int gx = fc.doubled ? px / 2 : px;
        const uint8_t* table = fc.fh == 8 ? glyphs_8x8 : glyphs_8x16;
        int bytes = fc.fh == 8 ? 64 : 128;
        bool on = table[c * bytes + py * 8 + gx] != 0;
        int fg = a & 15, bg = (a >> 4) & 7;
        if ((a & 0x80) && blink_phase) fg = bg;
        return palette[on ? fg : bg];
    }
    // Pixel rows of cell (col, row) (1-based) painted entirely in colour.
    std::vector<int> rows_in_colour(const display_frame* f, int row, int col, int fw, int fh,
                                    uint32_t colour) const {
        std::vector<int> out;
        for (int py = 0; py < fh; ++py) {
            bool all = true;
            for (int px = 0; px < fw; ++px)
                all = all && pixel(f, (col - 1) * fw + px, (row - 1) * fh + py) == colour;
            if (all) out.push_back(py);
        }
        return out;
    }

    fake_platform* fake = nullptr;
    std::atomic<uint32_t> counter{0};
    image_record page{};
    std::vector<uint16_t> cells;
    uint32_t palette[256] = {};
};

const font_case font_16{16, 80, 25, 8, 16, 0, false};

TEST_F(frame_production_test, first_frame_is_rendered_in_full) {
    print(1, 1, "Vorendil szamologepe", 0x07);
    print(2, 1, "irj be egy szamot!", 0x1E);
    put(25, 80, 219, 0x4F);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_width, 640);
    EXPECT_EQ(f->frame_height, 400);
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) wrong += pixel(f, x, y) != expected_pixel(font_16, x, y, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(screen_state.last_frame_valid.load(), 1);
}

TEST_F(frame_production_test, unchanged_screen_publishes_nothing_but_order_advances) {
    print(1, 1, "abc", 0x07);
    produce_frame();
    ASSERT_NE(published(), nullptr);
    uint64_t first = frame_production.latest_frame_order.load();
    produce_frame();
    uint64_t second = frame_production.latest_frame_order.load();
    EXPECT_GT(second, first);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(ready_count(), 1);
    for (const auto& f : frame_production.frame_pool)
        if (f.order() == second) {
            EXPECT_EQ(f.frame_state(), frame_free);
        }
}

// A frame is patched from the picture it holds itself: only the cells that
// differ from that picture are drawn, nothing is copied from another frame,
// and the rows that changed since the frame published before travel with it.
TEST_F(frame_production_test, one_changed_cell_redraws_only_that_cell_of_the_frame_taken) {
    print(1, 1, "Vorendil", 0x07);
    produce_frame();
    put(2, 1, 'a', 0x07);
    produce_frame();
    put(2, 2, 'b', 0x07);
    produce_frame(); // every frame of the pool holds a picture now
    bool is_new = false;
    take_frame_for_presentation(&is_new);
    const uint64_t before = frame_production.last_published_order;
    const int next = choose_frame_for_rendering();
    ASSERT_GE(next, 0);
    display_frame& taken = frame_production.frame_pool[next];
    ASSERT_TRUE(taken.pixels_held);
    // A mark outside every cell that differs from its picture: a pass that
    // draws only those cells leaves it.
    taken.pixels[0] = 0x12345678;
    put(3, 5, 'X', 0x0E);
    produce_frame();
    const display_frame* f = published();
    ASSERT_EQ(f, &taken);
    EXPECT_EQ(pixel(f, 0, 0), 0x12345678u);
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += (x || y) && pixel(f, x, y) != expected_pixel(font_16, x, y, 0);
    EXPECT_EQ(wrong, 0);
    // The changes since the frame published before: row 3 alone.
    EXPECT_EQ(f->changes_since, before);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(f->changes.marked(row), row == 2) << row;
    EXPECT_FALSE(f->changes.beyond);
}

TEST_F(frame_production_test, blink_attribute_0x8f_shows_only_colour_0_in_hidden_half) {
    put(2, 2, 219, 0x8F); // full block, white on black, blinking
    page.cursor_row.store(10);
    page.cursor_shown.store(1);
    counter.store(3); // phase 0: blinking characters visible, no cursor
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rows_in_colour(f, 2, 2, 8, 16, vga_palette[15]).size(), 16u);
    EXPECT_TRUE(rows_in_colour(f, 10, 1, 8, 16, vga_palette[7]).empty());

    counter.store(8); // phase 1: hidden, and the cursor is drawn
    produce_frame();
    f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rows_in_colour(f, 2, 2, 8, 16, vga_palette[0]).size(), 16u);
    EXPECT_EQ(rows_in_colour(f, 10, 1, 8, 16, vga_palette[7]), std::vector<int>{14});

    counter.store(16); // phase 0 again
    produce_frame();
    f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rows_in_colour(f, 2, 2, 8, 16, vga_palette[15]).size(), 16u);
    EXPECT_TRUE(rows_in_colour(f, 10, 1, 8, 16, vga_palette[7]).empty());
}

TEST_F(frame_production_test, phase_steps_within_a_half_cycle_publish_nothing) {
    counter.store(8);
    produce_frame();
    ASSERT_NE(published(), nullptr);
    for (uint32_t c = 9; c < 16; ++c) {
        counter.store(c);
        produce_frame();
        EXPECT_EQ(published(), nullptr) << c;
    }
}

struct cursor_case {
    int start, end;
    int32_t font;
    std::vector<int> rows;
};

class cursor_shape_test : public frame_production_test,
                          public ::testing::WithParamInterface<cursor_case> {};

TEST_P(cursor_shape_test, draws_the_scan_lines) {
    const cursor_case& c = GetParam();
    if (c.font == 8) make_page(80, 50, 8);
    int fh = c.font == 8 ? 8 : 16;
    page.cursor_row.store(3);
    page.cursor_col.store(4);
    page.cursor_shown.store(1);
    page.cursor_start_line.store(static_cast<uint8_t>(c.start));
    page.cursor_end_line.store(static_cast<uint8_t>(c.end));
    counter.store(8);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rows_in_colour(f, 3, 4, 8, fh, vga_palette[7]), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cursor_shape_test,
    ::testing::Values(cursor_case{0, 0, 16, {0}}, cursor_case{5, 0, 16, {}},
                      cursor_case{4, 4, 16, {14}}, cursor_case{0, 0, 8, {0}},
                      cursor_case{5, 0, 8, {}}, cursor_case{4, 4, 8, {7}},
                      cursor_case{
                          0, 15, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      cursor_case{6, 7, 16, {13, 14}}, cursor_case{6, 7, 8, {6, 7}}));

struct shape_case {
    int start, end, fh;
    int first, count;
};

class cursor_shape_table_test : public ::testing::TestWithParam<shape_case> {};

TEST_P(cursor_shape_table_test, rows) {
    const shape_case& c = GetParam();
    cursor_rows r = cursor_shape(c.start, c.end, c.fh);
    EXPECT_EQ(r.count, c.count);
    if (c.count) {
        EXPECT_EQ(r.first, c.first);
    }
}

// start, end, cell height -> first row, row count
INSTANTIATE_TEST_SUITE_P(
    cases, cursor_shape_table_test,
    ::testing::Values(shape_case{5, 0, 16, 0, 0}, shape_case{0, 0, 16, 0, 1},
                      shape_case{7, 3, 16, 3, 13},  // 0 < E < S: E to the bottom
                      shape_case{2, 2, 16, 2, 1},   // E = S <= 3
                      shape_case{9, 9, 14, 13, 1},  // E = S >= 4, not 16 rows high
                      shape_case{0, 3, 16, 0, 4},   // S <= 1, S < E <= 3
                      shape_case{1, 7, 8, 1, 7},    // S <= 1, E >= 4
                      shape_case{2, 3, 8, 2, 2},    // S = 2, E = 3
                      shape_case{2, 4, 16, 12, 3},  // S = 2, E = 4: bottom-anchored at 14
                      shape_case{2, 9, 14, 2, 12},  // S = 2, E >= 5
                      shape_case{3, 4, 8, 6, 2},    // E = S + 1
                      shape_case{3, 5, 16, 12, 3},  // E = S + 2
                      shape_case{3, 12, 16, 8, 8},  // lower half, from the true bottom row
                      shape_case{3, 12, 14, 7, 7},  // lower half of 14 rows
                      shape_case{20, 9, 8, 0, 0})); // start row below the cell

TEST_F(frame_production_test, cursor_held_2_draws_the_cursor_at_the_start_of_the_next_row) {
    page.cursor_row.store(3);
    page.cursor_col.store(80);
    page.cursor_held.store(2);
    page.cursor_shown.store(1);
    counter.store(8);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rows_in_colour(f, 4, 1, 8, 16, vga_palette[7]), std::vector<int>{14});
    EXPECT_TRUE(rows_in_colour(f, 3, 80, 8, 16, vga_palette[7]).empty());
}

TEST_F(frame_production_test, cursor_held_2_on_the_last_row_stays_on_its_cell) {
    page.cursor_row.store(25);
    page.cursor_col.store(80);
    page.cursor_held.store(2);
    page.cursor_shown.store(1);
    counter.store(8);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rows_in_colour(f, 25, 80, 8, 16, vga_palette[7]), std::vector<int>{14});
}

TEST_F(frame_production_test, moved_cursor_is_erased_from_its_old_cell_and_lit_at_its_new_one) {
    page.cursor_row.store(5);
    page.cursor_col.store(5);
    page.cursor_shown.store(1);
    counter.store(8);
    produce_frame();
    ASSERT_EQ(rows_in_colour(published(), 5, 5, 8, 16, vga_palette[7]), std::vector<int>{14});
    page.cursor_col.store(6);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(rows_in_colour(f, 5, 5, 8, 16, vga_palette[7]).empty());
    // In the same frame, not at the next phase change.
    EXPECT_EQ(rows_in_colour(f, 5, 6, 8, 16, vga_palette[7]), std::vector<int>{14});
}

TEST_F(frame_production_test, screen_change_in_progress_produces_nothing) {
    print(1, 1, "abc", 0x07);
    screen_state.display_lock.store(handshake::requested);
    produce_frame();
    EXPECT_EQ(screen_state.display_lock.load(), handshake::granted);
    EXPECT_EQ(frame_production.latest_frame_order.load(), 0u);
    EXPECT_EQ(ready_count(), 0);

    produce_frame(); // still granted: nothing
    EXPECT_EQ(ready_count(), 0);

    screen_state.display_lock.store(handshake::free);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pixel(f, 0, 0), expected_pixel(font_16, 0, 0, 0));
}

TEST_F(frame_production_test, changed_palette_redraws_the_whole_frame) {
    produce_frame();
    ASSERT_NE(published(), nullptr);
    palette[0] = 0xFF102030;
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pixel(f, 639, 399), 0xFF102030u);
    EXPECT_EQ(pixel(f, 0, 0), 0xFF102030u);
}

// A front end that draws cells reads them from the frame it takes, with
// the phases and the cursor the pixels were drawn with.
TEST_F(frame_production_test, each_text_frame_carries_its_cells_phases_and_cursor) {
    print(1, 1, "Vorendil", 0x07);
    put(3, 5, 'x', 0x8F);
    page.cursor_shown.store(1);
    page.cursor_col.store(3);
    page.cursor_row.store(2);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->text.valid);
    EXPECT_EQ(f->text.columns, 80);
    EXPECT_EQ(f->text.rows, 25);
    EXPECT_EQ(f->text.cells[0], cell_word('V', 0x07));
    EXPECT_EQ(f->text.cells[2 * 80 + 4], cell_word('x', 0x8F));
    EXPECT_EQ(f->text.palette[1], palette[1]);
    EXPECT_EQ(f->text.blink_phase, 0);
    EXPECT_FALSE(f->text.cursor_drawn); // phase 0: the cursor is dark
    EXPECT_EQ(f->text.cursor_col, 2);
    EXPECT_EQ(f->text.cursor_row, 1);
    EXPECT_EQ(f->text.cursor_first_line, 14);
    EXPECT_EQ(f->text.cursor_line_count, 1);

    // A later frame that only changes one cell still carries every cell.
    counter.store(8);
    put(25, 80, 'z', 0x1E);
    produce_frame();
    f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->text.blink_phase, 1);
    EXPECT_TRUE(f->text.cursor_drawn);
    EXPECT_EQ(f->text.cells[0], cell_word('V', 0x07));
    EXPECT_EQ(f->text.cells[24 * 80 + 79], cell_word('z', 0x1E));
}

// Frames freed by presentation keep their pictures: the next pass patches
// the one it takes, with no other frame to copy from.
TEST_F(frame_production_test, frames_all_freed_are_patched_from_their_own_pictures) {
    produce_frame();
    ASSERT_NE(published(), nullptr);
    for (auto& f : frame_production.frame_pool)
        f.state_and_order.store(frame_word(frame_free, f.order()));
    put(1, 1, 'Q', 0x07);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fake->boxes().empty());
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) wrong += pixel(f, x, y) != expected_pixel(font_16, x, y, 0);
    EXPECT_EQ(wrong, 0);
}

// A front end that shows cells only gets frames with their text picture and
// no pixels drawn; asking for pixels again draws the next frame whole.
TEST_F(frame_production_test, frames_without_pixels_carry_the_cells_alone) {
    set_frame_pixels_wanted(false);
    print(1, 1, "abc", 0x07);
    produce_frame();
    const display_frame* f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->pixels_held);
    ASSERT_TRUE(f->text.valid);
    EXPECT_EQ(f->text.cells[1], cell_word('b', 0x07));
    set_frame_pixels_wanted(true);
    put(1, 4, 'd', 0x07);
    produce_frame();
    f = published();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->pixels_held);
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) wrong += pixel(f, x, y) != expected_pixel(font_16, x, y, 0);
    EXPECT_EQ(wrong, 0);
}

// Each built-in font with the widest glyph stores the processor has and with
// the baseline ones: every attribute, in both blink phases (the second frame
// patched onto the first).
class font_frame_test : public frame_production_test,
                        public ::testing::WithParamInterface<std::tuple<font_case, bool>> {
  protected:
    void TearDown() override {
        set_wide_glyph_stores(true);
        frame_production_test::TearDown();
    }
};

TEST_P(font_frame_test, renders_the_font_table_rows) {
    const auto& [fc, wide] = GetParam();
    set_wide_glyph_stores(wide);
    make_page(fc.columns, fc.rows, fc.font);
    for (int i = 0; i < fc.columns * fc.rows; ++i)
        cells[static_cast<size_t>(i)] =
            cell_word(static_cast<uint8_t>(i * 7 + 1), static_cast<uint8_t>(i * 5 % 256));
    for (int blink_phase : {0, 1}) {
        counter.store(static_cast<uint32_t>(blink_phase * 8));
        produce_frame();
        const display_frame* f = published();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->frame_width, fc.columns * fc.fw);
        ASSERT_EQ(f->frame_height, fc.rows * fc.fh);
        int wrong = 0;
        for (int y = 0; y < f->frame_height; ++y)
            for (int x = 0; x < f->frame_width; ++x)
                wrong += pixel(f, x, y) != expected_pixel(fc, x, y, blink_phase);
        EXPECT_EQ(wrong, 0) << "blink phase " << blink_phase;
    }
}

INSTANTIATE_TEST_SUITE_P(
    fonts, font_frame_test,
    ::testing::Combine(::testing::Values(font_case{8, 80, 50, 8, 8, 0, false},
                                         font_case{9, 40, 50, 16, 8, 0, true},
                                         font_case{14, 80, 28, 8, 14, 1, false},
                                         font_case{15, 40, 28, 16, 14, 1, true},
                                         font_case{16, 80, 25, 8, 16, 0, false},
                                         font_case{17, 40, 25, 16, 16, 0, true}),
                       ::testing::Bool()),
    [](const auto& test) {
        return "font_" + std::to_string(std::get<0>(test.param).font) +
               (std::get<1>(test.param) ? "_wide" : "_baseline");
    });

// --- every frame against a whole rendering ---------------------------------

// The display page drawn whole, pixel by pixel, straight from the font's
// glyph rows and the page's palette, with the blink and cursor rules: what
// every frame must show, however it was produced.
std::vector<uint32_t> whole_rendering(const image_record* page, uint32_t counter) {
    const int fw = font_width_of(page->font), fh = font_height_of(page->font);
    const int width = page->width, height = page->height;
    const int phase = (counter >> 3) & 1; // blinking hidden, cursor lit
    std::vector<uint32_t> out(static_cast<size_t>(fw * width) * static_cast<size_t>(fh * height));
    int cx = page->cursor_col.load() - 1, cy = page->cursor_row.load() - 1;
    if (page->cursor_held.load() == 2 && cy < height - 1) cx = 0, cy = cy + 1;
    const cursor_rows cursor =
        cursor_shape(page->cursor_start_line.load(), page->cursor_end_line.load(), fh);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const uint16_t w = read_cell(page, static_cast<size_t>(row * width + col));
            const uint8_t c = static_cast<uint8_t>(w & 0xFF), a = static_cast<uint8_t>(w >> 8);
            int fg = a & 15;
            const int bg = (a >> 4) & 7;
            if ((a & 0x80) && phase) fg = bg;
            for (int py = 0; py < fh; ++py) {
                const uint8_t* glyph = builtin_glyph_row(page->font, c, py);
                const bool cursor_row = page->cursor_shown.load() && phase && col == cx &&
                                        row == cy && py >= cursor.first &&
                                        py < cursor.first + cursor.count;
                for (int px = 0; px < fw; ++px) {
                    const bool on = glyph[fw == 16 ? px / 2 : px] != 0;
                    const int index = cursor_row ? a & 15 : on ? fg : bg;
                    out[static_cast<size_t>((row * fh + py) * fw * width) +
                        static_cast<size_t>(col * fw + px)] =
                        load_palette_entry(page->palette, index);
                }
            }
        }
    return out;
}

// The real start-up screen written by the screen's own statements, one
// pass of frame production after every step of a scripted session, and
// presentation taking frames in an uneven pattern. After every pass the
// frame published last (the one presentation gets next) must equal the
// page drawn whole: a frame patched wrongly, or a change published late,
// fails on its first wrong pixel.
class frame_check_test : public screen_test {
  protected:
    void SetUp() override {
        screen_test::SetUp();
        init_frame_pool();
        bind_frame_counter(&counter);
        screen_state.last_frame_valid.store(0);
    }
    void TearDown() override {
        bind_frame_counter(nullptr);
        set_frame_pixels_wanted(true);
        forget_presented_picture(&held);
        screen_test::TearDown();
    }

    void backspace() {
        locate_cursor(get_cursor_row(), get_cursor_col() - 1, 0, 0, 0,
                      locate_given::row | locate_given::column);
        put_char(' ');
    }
    void cursor(int visible, int start, int end) {
        locate_cursor(0, 0, visible, start, end,
                      locate_given::shown | locate_given::start_line | locate_given::end_line);
    }

    // One pass of the main-loop thread's cadence, then presentation's turn.
    void pass() {
        counter.fetch_add(1);
        produce_frame();
        ++passes;
        seed = seed * 1103515245 + 12345;
        // About two passes in three are followed by a presentation, so
        // frames are patched onto pictures one, two and more frames old.
        if ((seed >> 16) % 3 != 0) present();
        check();
    }

    // Presentation's side: the frame taken goes into a picture of the
    // window's by its changed rows only, which must then show the page too.
    void present() {
        bool is_new = false;
        const int index = take_frame_for_presentation(&is_new);
        if (index < 0 || !is_new) return;
        const display_frame& f = frame_production.frame_pool[index];
        if (!f.pixels_held) return;
        changed_rows rows;
        rows_to_present(&held, f, &rows);
        const size_t row_pixels = static_cast<size_t>(f.frame_width * font_height_of(f.text.font));
        shown.resize(static_cast<size_t>(f.frame_width * f.frame_height));
        for (int row = 0; row < f.text.rows; ++row)
            if (rows.marked(row))
                std::memcpy(shown.data() + static_cast<size_t>(row) * row_pixels,
                            f.pixels + static_cast<size_t>(row) * row_pixels, row_pixels * 4);
        ++presented;
        const std::vector<uint32_t> want = whole_rendering(display_page_record(), counter.load());
        if (shown != want && ++wrong_presents <= 3)
            ADD_FAILURE() << "pass " << passes << ": the window's picture, updated by rows, "
                          << "differs from the page drawn whole";
    }
    void passes_of(int n) {
        for (int i = 0; i < n; ++i) pass();
    }
    void step(const std::function<void()>& action) {
        action();
        ASSERT_EQ(statement_frame.error_code.load(), 0) << "at pass " << passes;
        pass();
    }

    void check() {
        const display_frame* newest = nullptr;
        for (const auto& f : frame_production.frame_pool)
            if (f.order() == frame_production.last_published_order &&
                (f.frame_state() == frame_ready || f.frame_state() == frame_shown))
                newest = &f;
        ++checked;
        if (!newest) {
            ADD_FAILURE() << "no published frame after pass " << passes;
            return;
        }
        const image_record* page = display_page_record();
        if (!newest->pixels_held) {
            // Cells only: the picture is the page's cells.
            const size_t count = static_cast<size_t>(page->width) * page->height;
            bool same = newest->text.valid &&
                        static_cast<size_t>(newest->text.columns * newest->text.rows) == count;
            for (size_t i = 0; same && i < count; ++i)
                same = newest->text.cells[i] == read_cell(page, i);
            if (!same) {
                ++wrong_frames;
                ADD_FAILURE() << "pass " << passes << ": the cells differ from the page's";
            }
            return;
        }
        const std::vector<uint32_t> want = whole_rendering(page, counter.load());
        const int fw = font_width_of(page->font) * page->width;
        if (newest->frame_width * newest->frame_height != static_cast<int>(want.size()) ||
            newest->frame_width != fw) {
            ADD_FAILURE() << "pass " << passes << ": frame " << newest->frame_width << " x "
                          << newest->frame_height;
            return;
        }
        for (size_t i = 0; i < want.size(); ++i)
            if (newest->pixels[i] != want[i]) {
                ++wrong_frames;
                const int x = static_cast<int>(i % static_cast<size_t>(fw)),
                          y = static_cast<int>(i / static_cast<size_t>(fw));
                if (wrong_frames <= 5)
                    ADD_FAILURE() << "pass " << passes << " (frame counter " << counter.load()
                                  << "): pixel " << x << "," << y << " (cell "
                                  << x / font_width_of(page->font) + 1 << ","
                                  << y / font_height_of(page->font) + 1 << ") is " << std::hex
                                  << newest->pixels[i] << ", drawn whole " << want[i];
                return;
            }
    }

    std::atomic<uint32_t> counter{0};
    uint32_t seed = 1;
    int passes = 0, checked = 0, wrong_frames = 0, presented = 0, wrong_presents = 0;
    presented_picture held;
    std::vector<uint32_t> shown;
};

TEST_F(frame_check_test, every_frame_of_a_session_equals_the_page_drawn_whole) {
    cursor(1, 4, 4);
    step([&] { print("Vorendil szamologepe", 1); });
    step([&] { print("irj be egy szamot!", 1); });
    step([&] { print("? "); });
    // Typing and taking back, a key in every phase position of the flash.
    for (int round = 0; round < 3; ++round) {
        for (char digit : std::string("1234567")) {
            step([&] { print(std::string(1, digit)); });
            passes_of(round);
        }
        for (int i = 0; i < 4; ++i) {
            step([&] { backspace(); });
            passes_of(2 - round);
        }
    }
    step([&] { print("", 1); });
    // Blinking text (foreground 16 and up) through several blink phases.
    step([&] {
        set_colour(30, 1, 0, colour_given::foreground | colour_given::background);
        print("villog", 0);
        set_colour(7, 0, 0, colour_given::foreground | colour_given::background);
        print("", 1);
    });
    passes_of(20);
    // Colours of the palette changed and put back, across blink phases: the
    // blinking text's background and the plain text's foreground.
    uint32_t* colours = display_page_record()->palette;
    const uint32_t blue = load_palette_entry(colours, 1), grey = load_palette_entry(colours, 7);
    step([&] { store_palette_entry(colours, 1, 0xFF336699); });
    passes_of(12);
    step([&] { store_palette_entry(colours, 7, 0xFF808000); });
    passes_of(9);
    step([&] {
        store_palette_entry(colours, 1, blue);
        store_palette_entry(colours, 7, grey);
    });
    passes_of(9);
    // The cursor hidden, shown and reshaped, in both flash phases.
    for (auto [visible, start, end] :
         {std::tuple{0, 4, 4}, std::tuple{1, 4, 4}, std::tuple{1, 0, 15}, std::tuple{1, 5, 0},
          std::tuple{1, 2, 4}, std::tuple{0, 0, 7}, std::tuple{1, 6, 7}, std::tuple{1, 4, 4}}) {
        step([&] { cursor(visible, start, end); });
        passes_of(3);
    }
    // Lines until the print region scrolls, and on: one line a pass, then
    // several.
    for (int line = 0; line < 40; ++line)
        step([&] {
            print("a 2 szam osszege: " + std::to_string(line * 37), 1);
            if (line % 4 == 3) print("irj be egy masik szamot!", 1);
        });
    // Typing at the bottom of a full region, the line wrapping at the edge
    // with the line feed owed.
    step([&] { print("? "); });
    for (int i = 0; i < 80; ++i)
        step([&] { print(std::string(1, static_cast<char>('0' + i % 10))); });
    passes_of(9);
    step([&] { print("", 1); });
    // The end prompt's narrowed region on the bottom row.
    step([&] {
        set_print_region(25, 25, 1);
        locate_cursor(25, 1, 0, 0, 0, locate_given::row | locate_given::column);
        print("Press any key to continue");
    });
    passes_of(17);
    // A while with cells only, as a terminal asks, then pixels again.
    set_frame_pixels_wanted(false);
    step([&] { print("x"); });
    passes_of(9);
    step([&] { backspace(); });
    set_frame_pixels_wanted(true);
    passes_of(3);
    step([&] { print("y"); });
    passes_of(3);
    // Another font and size: the first frame after it is drawn whole.
    step([&] { set_text_size(0, 80, 50, text_size_given::columns | text_size_given::rows); });
    step([&] { print("80 x 50", 1); });
    passes_of(9);
    EXPECT_EQ(wrong_frames, 0) << "of " << checked << " frames checked";
    EXPECT_EQ(wrong_presents, 0) << "of " << presented << " frames presented";
    EXPECT_GT(presented, checked / 3);
}

// --- frame choice -------------------------------------------------------------

class frame_choice_test : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fake_platform();
        init_frame_pool();
    }
    void set(int i, int32_t state, uint64_t order) {
        frame_production.frame_pool[i].state_and_order.store(frame_word(state, order));
    }
    int32_t state(int i) const { return frame_production.frame_pool[i].frame_state(); }
};

TEST_F(frame_choice_test, free_frame_with_highest_index_wins) {
    set(0, frame_free, 0);
    set(1, frame_ready, 3);
    set(2, frame_free, 0);
    EXPECT_EQ(choose_frame_for_rendering(), 2);
    set(0, frame_ready, 5);
    set(2, frame_shown, 4);
    set(1, frame_free, 0);
    EXPECT_EQ(choose_frame_for_rendering(), 1);
}

TEST_F(frame_choice_test, oldest_ready_frame_is_taken_when_none_is_free) {
    set(0, frame_ready, 7);
    set(1, frame_shown, 4);
    set(2, frame_ready, 6);
    EXPECT_EQ(choose_frame_for_rendering(), 2);
    set(1, frame_ready, 5);
    EXPECT_EQ(choose_frame_for_rendering(), 1);
}

TEST_F(frame_choice_test, no_free_or_ready_frame_is_an_alert) {
    set(0, frame_shown, 1);
    set(1, frame_rendering, 2);
    set(2, frame_shown, 3);
    EXPECT_EQ(choose_frame_for_rendering(), -1);
    auto& fake = install_fake_platform();
    size_t before = fake.boxes().size();
    produce_frame();
    auto boxes = fake.boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().text, "Software frame buffer: Failed to find available frame");
}

TEST_F(frame_choice_test, presentation_takes_newest_ready_newer_than_shown) {
    set(0, frame_shown, 4);
    set(1, frame_ready, 6);
    set(2, frame_ready, 5);
    bool is_new = false;
    EXPECT_EQ(take_frame_for_presentation(&is_new), 1);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(state(0), frame_free);
    EXPECT_EQ(state(1), frame_shown);
    EXPECT_EQ(state(2), frame_free);
}

TEST_F(frame_choice_test, presentation_keeps_shown_frame_when_nothing_newer_is_ready) {
    set(0, frame_shown, 4);
    set(1, frame_ready, 3); // older than the shown one: never shown
    set(2, frame_free, 0);
    bool is_new = true;
    EXPECT_EQ(take_frame_for_presentation(&is_new), 0);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(state(0), frame_shown);
    EXPECT_EQ(state(1), frame_ready);
}

TEST_F(frame_choice_test, presentation_without_any_frame_has_no_choice) {
    bool is_new = true;
    EXPECT_EQ(take_frame_for_presentation(&is_new), -1);
    EXPECT_FALSE(is_new);
}

TEST_F(frame_choice_test, first_frame_is_taken_without_a_shown_one) {
    set(2, frame_ready, 1);
    bool is_new = false;
    EXPECT_EQ(take_frame_for_presentation(&is_new), 2);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(state(2), frame_shown);
}

} // namespace
