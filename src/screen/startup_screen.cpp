/*
 * Sets up the screen in two independent ways: a full start-up of the shared screen state through
 * the mode-setting code, or one text page built by hand that never enters the image table.
 */
#include "screen/startup_screen.h"

#include "base/conventional_memory.h"
#include "screen/fonts.h"
#include "screen/screen.h"
#include "screen/text_output.h"

void build_startup_screen() {
    screen_state.display_thread_running.store(0);
    text_output_state.control_chars_off = 0;
    fill_font_metrics();
    init_image_table();
    clear_conventional_memory();
    install_palettes_and_glyphs();
    set_screen_mode(0, 0, 0, 0, 0, screen_mode_given::mode);
    // locate_cursor spends this on the first row it cannot otherwise reach; set_text_size clears
    // it too.
    screen_state.auto_extend = 1;
}

void show_text_page(image_record* page, std::vector<uint16_t>* cells, uint32_t* palette,
                    int columns, int rows, int32_t font) {
    *page = image_record{};
    page->valid = 1;
    page->is_text = 1;
    page->width = static_cast<uint16_t>(columns);
    page->height = static_cast<uint16_t>(rows);
    page->bytes_per_pixel = 2;
    page->bits_per_pixel = 16;
    page->screen_mode = 0;
    page->font = font;
    page->cursor_col.store(1);
    page->cursor_row.store(1);
    page->cursor_start_line.store(4);
    page->cursor_end_line.store(4);
    // The cells are sized before their address is taken, because assign may reallocate; resizing
    // them later would leave the page's buffer pointing at freed memory.
    cells->assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), blank_cell_word);
    page->buffer = reinterpret_cast<uint8_t*>(cells->data());
    for (int i = 0; i < 256; ++i) palette[i] = i < 16 ? vga_palette[i] : 0;
    page->palette = palette;
    screen_state.display_page.record.store(page);
    screen_state.last_frame_valid.store(0);
}
