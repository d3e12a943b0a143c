// The fixed layouts other code and direct memory access rely on.
#include "screen_fixture.h"

#include <cstddef>

// Pins the sizes, addresses and field order that direct memory access depends on, first at compile
// time and then on a running screen. The tests then follow how page numbers map to image records:
// the first eight pages sit in slots 2 to 9 over video memory, and further pages get a record when
// first used. They also check that mode changes move the page buffers and that growing the image
// table leaves the records where they are.
static_assert(sizeof(text_cell) == 2);
static_assert(offsetof(text_cell, character) == 0 && offsetof(text_cell, attribute) == 1);
static_assert(blank_cell_word == 0x0720);
// One byte per pixel for 256 glyphs: 256 * 8 * 8 = 16384 and 256 * 16 * 8 = 32768.
static_assert(sizeof(glyphs_8x8) == 16384 && sizeof(glyphs_8x16) == 32768);
static_assert(sizeof(builtin_vga_palette) == 256 * 4 && sizeof(builtin_ega_palette) == 64 * 4);
static_assert(conventional_address::video_memory == 0xB8000);
static_assert(conventional_memory_size == 1114099);
// The lock comes first and its id before the valid flag; moving these fields in image_record
// breaks the build here.
static_assert(offsetof(image_record, mem_lock) == 0);
static_assert(offsetof(image_record, mem_lock_id) < offsetof(image_record, valid));
static_assert(offsetof(image_record, cursor_held) > offsetof(image_record, blend_off));

TEST_F(screen_test, startup_pages_are_slot_2_in_video_memory) {
    EXPECT_EQ(get_write_page(), -2);
    EXPECT_EQ(get_read_page(), -2);
    EXPECT_EQ(get_display_page(), -2);
    for (int n = 0; n < 8; ++n) {
        image_record* p = image_at(page_slot(n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(page_slot(n), 2 + n);
        // Pages start 4096 bytes apart although 80 * 25 cells take only 4000, so 96 bytes lie
        // unused between one page and the next.
        EXPECT_EQ(p->buffer, video_memory() + n * 4096) << n;
        EXPECT_EQ(p->width, 80);
        EXPECT_EQ(p->height, 25);
        EXPECT_EQ(p->font, 16);
        EXPECT_EQ(p->fg_colour, 7u);
        EXPECT_EQ(p->bg_colour, 0u);
        EXPECT_EQ(p->print_top, 1);
        EXPECT_EQ(p->print_bottom, 24);
        EXPECT_EQ(p->cursor_row.load(), 1);
        EXPECT_EQ(p->cursor_col.load(), 1);
        EXPECT_EQ(p->cursor_shown.load(), 0);
        EXPECT_EQ(p->cursor_start_line.load(), 4);
        EXPECT_EQ(p->cursor_end_line.load(), 4);
        EXPECT_TRUE(p->image_flags & image_flag::screen_page);
        EXPECT_EQ(p->palette, image_at(page_slot(0))->palette) << "pages share page 0's palette";
    }
    // Only page 0 owns the palette that the pages share. If the others carried the flag too, the
    // same memory would be released more than once.
    EXPECT_TRUE(image_at(2)->image_flags & image_flag::owns_palette);
    EXPECT_FALSE(image_at(3)->image_flags & image_flag::owns_palette);
    // Offsets 3998 and 3999 are the character and attribute of page 0's last cell. Offset 65535
    // lies beyond the eight pages, which end at 32768, so the blank fill has to cover the whole 64
    // KB.
    EXPECT_EQ(video_memory()[3998], 0x20);
    EXPECT_EQ(video_memory()[3999], 0x07);
    EXPECT_EQ(video_memory()[65535], 0x07);
    // Slots 0 and 1 are never valid images here, so the handles 0 and -1 can serve as results that
    // mean failure.
    EXPECT_EQ(image_at(0)->valid, 0);
    EXPECT_EQ(image_at(1)->valid, 0);
}

TEST_F(screen_test, mode_3_is_refused_and_changes_nothing) {
    set_screen_mode(3, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(page_slot(0), 2);
    EXPECT_EQ(page()->width, 80);
}

TEST_F(screen_test, plain_mode_0_again_changes_nothing) {
    print("abc");
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(row(1), "abc");
    // This call gives the mode alone and repeats the current one, so the switch to more rows on a
    // locate stays available.
    EXPECT_EQ(screen_state.auto_extend, 1);
}

TEST_F(screen_test, active_and_visible_pages_select_records) {
    // The third argument is the active page and the fourth the visible one; the flags say which of
    // them count. Page 1 is slot 3, hence the write page -3.
    set_screen_mode(0, 0, 1, 0, 0,
                    screen_mode_given::active_page | screen_mode_given::visible_page);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(get_write_page(), -3);
    EXPECT_EQ(get_display_page(), -2);
    EXPECT_EQ(screen_state.auto_extend, 0);
    set_screen_mode(0, 0, 2, 0, 0, screen_mode_given::active_page);
    EXPECT_EQ(get_display_page(), -4) << "visible follows active when not given";
    set_screen_mode(0, 0, -1, 0, 0, screen_mode_given::active_page);
    EXPECT_EQ(error(), 5);
}

TEST_F(screen_test, a_page_beyond_the_eight_is_created_on_first_use) {
    const int32_t before = screen_state.image_table.used_count;
    set_write_page(9);
    EXPECT_EQ(error(), 0);
    EXPECT_NE(page_slot(9), 0);
    // Only the page asked for is made: page 8 stays without a record, and one slot more is in use.
    EXPECT_EQ(page_slot(8), 0);
    EXPECT_EQ(screen_state.image_table.used_count, before + 1);
    EXPECT_EQ(page()->palette, image_at(2)->palette);
    set_write_page(max_page_number + 1);
    EXPECT_EQ(error(), 5);
}

TEST_F(screen_test, graphics_mode_builds_page_0_of_its_size) {
    set_screen_mode(13, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(page()->width, 320);
    EXPECT_EQ(page()->height, 200);
    // Mode 13 puts page 0 at 0xA0000 in conventional memory, and going back to mode 0 returns it
    // to the text video memory.
    EXPECT_EQ(page()->buffer, conventional_memory + 0xA0000);
    EXPECT_EQ(load_palette_entry(page()->palette, 40), 0xFFFF0000u);
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(page()->is_text, 1);
    EXPECT_EQ(page()->buffer, video_memory());
}

TEST_F(screen_test, image_table_grows_without_moving_records) {
    // Pointers to records are held across the growth, so the table may grow but must never move a
    // record.
    image_record* shown = display_page_record();
    std::vector<int32_t> handles;
    for (int i = 0; i < 4200; ++i) handles.push_back(new_image(2, 2, 0, 1));
    EXPECT_EQ(error(), 0);
    // The first image takes slot 12, so the last of 4200 takes 12 + 4199 = 4211.
    EXPECT_EQ(handles.back(), -(12 + 4199));
    EXPECT_EQ(display_page_record(), shown);
    EXPECT_EQ(image_at(2), shown);
    // Freeing in reverse order makes slot 12 the last one released, which is why the next image
    // gets it.
    for (auto h = handles.rbegin(); h != handles.rend(); ++h) free_image(*h, 1);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(new_image(2, 2, 0, 1), -12) << "last freed, first reused";
}
