// The screen as start-up leaves it, for the tests, fuzz targets and
// benchmarks that run the screen without the rest of start-up.
#pragma once

#include <cstdint>
#include <vector>

struct image_record;

// The built-in font metrics, palettes and glyphs; an empty image table; the
// emulated conventional memory cleared; text output's state at its start; the
// 80 x 25 text screen with page 0 writing, reading and showing and the
// one-time 80 x 50 switch armed; frame production counted as not running, so
// no screen change waits for the display lock. No error may be pending.
void build_startup_screen();

// A text page outside the image table, for frame production's tests and
// benchmarks: columns x rows blank cells of 16 bits in cells, the font, the
// cursor at row 1, column 1 with lines 4 to 4 and not shown, the 16 VGA
// colours in palette (the rest black). It becomes the display page, to be
// rendered in full by the next pass. The fonts and palettes must be installed
// (fill_font_metrics, install_palettes_and_glyphs); cells and palette (256
// entries) must outlive the page's use.
void show_text_page(image_record* page, std::vector<uint16_t>* cells, uint32_t* palette,
                    int columns, int rows, int32_t font);
