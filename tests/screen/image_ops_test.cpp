// Creating, copying, freeing and selecting images.
#include "screen_fixture.h"

// Exercises the life of an image: it is created or copied into a slot, selected for writing or
// reading, shown on the screen, and freed. A handle is the negated slot number, so the tests turn
// it back with image_at(-h) to inspect the record. Outcomes are read from the pending error code,
// which is cleared between checks so that an old error cannot pass for a new one. Screen pages
// live in the same table but cannot be freed; that rule follows an image while it is being shown.
TEST_F(screen_test, startup_images_hold_10_and_11_and_slots_are_reused_last_first) {
    EXPECT_TRUE(image_at(10)->valid);
    EXPECT_TRUE(image_at(11)->valid);
    EXPECT_EQ(image_at(10)->bytes_per_pixel, 4);
    EXPECT_EQ(image_at(10)->palette, nullptr);
    const int32_t a = new_image(8, 8, 0, 1);
    const int32_t b = new_image(8, 8, 0, 1);
    EXPECT_EQ(a, -12);
    EXPECT_EQ(b, -13);
    // Freeing 13 before 12 leaves 12 as the most recently freed slot, so the next two images get
    // 12 and then 13.
    free_image(-13, 1);
    free_image(-12, 1);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(new_image(8, 8, 0, 1), -12);
    EXPECT_EQ(new_image(8, 8, 0, 1), -13);
}

// A result of 0 goes with error 5, and -1 goes with no error at all. A caller therefore has to
// look at the handle and cannot rely on the error code alone.
struct new_image_case {
    int32_t width, height, mode, mode_given;
    int32_t result, error;
};
class new_image_cases : public screen_test, public ::testing::WithParamInterface<new_image_case> {};
TEST_P(new_image_cases, result_and_error) {
    const new_image_case& c = GetParam();
    EXPECT_EQ(new_image(c.width, c.height, c.mode, c.mode_given), c.result);
    EXPECT_EQ(error(), c.error);
}
// Each case runs on a newly built screen, so a successful call gives -12. Sizes below 1 and the
// modes 3 and 14 are refused with error 5, while mode 256 is accepted. The 70000-pixel width has a
// valid mode and positive sizes, yet gives -1 without an error.
INSTANTIATE_TEST_SUITE_P(image_ops, new_image_cases,
                         ::testing::Values(new_image_case{0, 10, 13, 1, 0, 5},
                                           new_image_case{10, -1, 13, 1, 0, 5},
                                           new_image_case{100, 100, 3, 1, 0, 5},
                                           new_image_case{100, 100, 14, 1, 0, 5},
                                           new_image_case{100, 100, 13, 1, -12, 0},
                                           new_image_case{100, 100, 256, 1, -12, 0},
                                           new_image_case{70000, 1, 32, 1, -1, 0}));

TEST_F(screen_test, new_image_without_mode_takes_the_write_pages_settings) {
    set_colour(12, 3, 0, colour_given::foreground | colour_given::background);
    // With mode_given 0 the mode argument is ignored, and mode, colours and font come from the
    // write page.
    const int32_t h = new_image(80, 25, 0, 0);
    image_record* r = image_at(-h);
    EXPECT_EQ(r->screen_mode, 0);
    EXPECT_EQ(r->fg_colour, 12u);
    EXPECT_EQ(r->bg_colour, 3u);
    EXPECT_EQ(r->font, 16);
    // The palette is a copy with the same colours: a shared pointer would let a change to the
    // image recolour the screen.
    EXPECT_NE(r->palette, page()->palette);
    EXPECT_EQ(load_palette_entry(r->palette, 6), 0xFFAA5500u);
    // The new cells hold a space with attribute 0x07, not the inherited 12 on 3; those colours
    // apply only to later output.
    EXPECT_EQ(read_cell(r, 0), 0x0720);
    EXPECT_FALSE(r->image_flags & image_flag::screen_page);
}

TEST_F(screen_test, free_image_refuses_pages_and_non_handles) {
    free_image(-2, 1);
    EXPECT_EQ(error(), 5);
    clear_error();
    // A positive number is a page number and not a handle, which gives error 5. A negative number
    // with no image behind it gives 258 instead.
    free_image(5, 1);
    EXPECT_EQ(error(), 5);
    clear_error();
    free_image(-500, 1);
    EXPECT_EQ(error(), 258);
    clear_error();
    free_image(0, 0);
    EXPECT_EQ(error(), 5) << "without a handle the write page (a screen page) is meant";
}

TEST_F(screen_test, freeing_the_write_page_selects_the_display_page_again) {
    const int32_t h = new_image(80, 25, 0, 1);
    set_write_page(h);
    set_read_page(h);
    EXPECT_EQ(get_write_page(), h);
    // Counted after the image exists, so the fall of 2 is exactly what freeing it releases.
    const int64_t live = screen_allocations_live();
    // With the second argument 0 the handle is ignored and the write page is meant. Here that is
    // the new image, so the call succeeds where it would fail on a screen page.
    free_image(0, 0);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(get_write_page(), -2);
    EXPECT_EQ(get_read_page(), -2);
    EXPECT_EQ(screen_allocations_live(), live - 2) << "buffer and palette released";
    EXPECT_FALSE(image_at(-h)->valid);
}

TEST_F(screen_test, copy_image_keeps_cursor_and_owed_feed) {
    locate(4, 1);
    // Eighty characters fill row 4 exactly. The cursor then stays on column 80 with a line feed
    // owed, and this is the state the copy has to carry over.
    print(std::string(80, 'q'));
    const int32_t h = copy_image(0, 0, 0);
    ASSERT_LT(h, 0);
    image_record* r = image_at(-h);
    EXPECT_EQ(r->cursor_row.load(), 4);
    EXPECT_EQ(r->cursor_col.load(), 80);
    EXPECT_EQ(r->cursor_held.load(), 1);
    // The copy has its own cells and palette and both ownership flags, so freeing it leaves the
    // source page's memory alone.
    EXPECT_NE(r->buffer, page()->buffer);
    EXPECT_NE(r->palette, page()->palette);
    EXPECT_EQ(r->image_flags & image_flag::screen_page, 0u);
    EXPECT_EQ(r->image_flags & (image_flag::owns_buffer | image_flag::owns_palette),
              image_flag::owns_buffer | image_flag::owns_palette);
    EXPECT_EQ(read_cell_at(r, 4, 80) & 0xFF, 'q');
    // The two failures return different values: an unknown source gives 0 with 258, and a mode the
    // page cannot be copied to gives -1 with error 5.
    EXPECT_EQ(copy_image(-999, 0, 0), 0);
    EXPECT_EQ(error(), 258);
    clear_error();
    EXPECT_EQ(copy_image(0, 13, 1), -1);
    EXPECT_EQ(error(), 5);
}

TEST_F(screen_test, copy_page_copies_cells_between_equal_shapes) {
    print("snapshot");
    const int32_t copy = copy_image(0, 0, 0);
    locate(1, 1);
    print("changed!");
    // The source comes first and the destination second. Swapping them here would overwrite the
    // snapshot with the changed row.
    copy_page(copy, 0);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(row(1), "snapshot");
    // Copying a page onto itself is accepted without an error.
    copy_page(0, 0);
    EXPECT_EQ(error(), 0);
}

TEST_F(screen_test, copy_page_shape_errors) {
    const int32_t tall = new_image(80, 50, 0, 1);
    copy_page(0, tall);
    EXPECT_EQ(error(), 5);
    clear_error();
    const int32_t graphics = new_image(80, 25, 13, 1);
    copy_page(0, graphics);
    EXPECT_EQ(error(), 5);
    clear_error();
    copy_page(-999, 0);
    EXPECT_EQ(error(), 5) << "a bad handle is error 5 here, not 258";
    clear_error();
    const int32_t mono = new_image(8, 8, 2, 1);
    const int32_t vga = new_image(8, 8, 13, 1);
    copy_page(vga, mono);
    EXPECT_EQ(error(), 5) << "the destination's colour range must hold the source's";
    clear_error();
    copy_page(mono, vga);
    EXPECT_EQ(error(), 0);
}

TEST_F(screen_test, line_input_style_redraw_through_private_copies) {
    print("? ");
    const int32_t snapshot = copy_image(0, 0, 0);
    const int32_t work = copy_image(0, 0, 0);
    // The snapshot is laid over the work image before each redraw, so the typed text replaces the
    // earlier text without touching the screen.
    copy_page(snapshot, work);
    set_write_page(work);
    // The work image was copied with its cursor at column 3, so the digits land just after the
    // prompt.
    print("12");
    // The write page goes back to the screen before the images are freed, so neither of them is
    // selected at that point.
    set_write_page(0);
    copy_page(work, 0);
    EXPECT_EQ(row(1), "? 12");
    free_image(snapshot, 1);
    free_image(work, 1);
    EXPECT_EQ(error(), 0);
}

TEST_F(screen_test, set_write_page_errors) {
    set_write_page(-999);
    EXPECT_EQ(error(), 258);
    clear_error();
    // -1 is also what new_image and copy_image return on failure, so passing such a result on is
    // reported here with 258.
    set_read_page(-1);
    EXPECT_EQ(error(), 258);
}

TEST_F(screen_test, set_font_on_the_text_screen_changes_every_page) {
    locate(3, 4);
    set_font(14, 0, 0);
    EXPECT_EQ(error(), 0);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(image_at(page_slot(n))->font, 14);
    EXPECT_EQ(cursor_row(), 3) << "cursor and print region stay";
    EXPECT_EQ(page()->print_bottom, 24);
    // A new font changes the picture although no cell has changed, so the last frame must no
    // longer count as valid.
    EXPECT_EQ(screen_state.last_frame_valid.load(), 0);
    set_font(10, 0, 0);
    EXPECT_EQ(error(), 258);
    clear_error();
    set_font(40, 0, 0);
    EXPECT_EQ(error(), 258);
}

TEST_F(screen_test, set_font_on_an_image_applies_it) {
    const int32_t h = new_image(320, 200, 13, 1);
    // The last argument says that a handle is given; with 0, as on the text screen, the font goes
    // to the current screen.
    set_font(16, h, 1);
    image_record* r = image_at(-h);
    EXPECT_EQ(r->font, 16);
    // 200 / 16 gives 12 whole rows, and the print region ends one above the last, at 11.
    EXPECT_EQ(r->print_bottom, 11);
}

TEST_F(screen_test, an_image_put_on_the_screen_stays_the_programs_afterwards) {
    const int32_t h = new_image(640, 400, 32, 1);
    // A negative mode is taken as an image handle. The image becomes display and write page at
    // once and is marked as a screen page, which blocks freeing it.
    set_screen_mode(h, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(get_display_page(), h);
    EXPECT_EQ(get_write_page(), h);
    EXPECT_TRUE(image_at(-h)->image_flags & image_flag::screen_page);
    free_image(h, 1);
    EXPECT_EQ(error(), 5) << "a screen page cannot be freed";
    clear_error();
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 0);
    // Leaving the image's screen takes the mark off but keeps the record, so the program still has
    // to free it itself.
    EXPECT_TRUE(image_at(-h)->valid);
    EXPECT_FALSE(image_at(-h)->image_flags & image_flag::screen_page);
    EXPECT_NE(get_display_page(), h);
    free_image(h, 1);
    EXPECT_EQ(error(), 0);
    set_screen_mode(-999, 0, 0, 0, 0, screen_mode_given::mode);
    EXPECT_EQ(error(), 258);
}
