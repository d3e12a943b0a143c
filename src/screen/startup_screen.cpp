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
    screen_state.auto_extend = 1;
}
