// The built-in glyphs, font tables and palettes.
#include "screen_fixture.h"

#include "screen/codepage_437.h"

namespace {

// Glyph row y of c in a table of h rows as a byte, leftmost pixel the top bit.
uint8_t row_bits(const uint8_t* table, int h, int c, int y) {
    // A glyph is stored one byte per pixel, so glyph c starts at c * 8 * h and its row y lies y *
    // 8 bytes further on. A non-zero byte at x sets the bit 0x80 >> x; the shift binds before the
    // or. A row with pixels 1 to 6 set therefore gives 0x7E.
    uint8_t bits = 0;
    for (int x = 0; x < 8; ++x)
        if (table[c * 8 * h + y * 8 + x]) bits = static_cast<uint8_t>(bits | 0x80 >> x);
    return bits;
}

// h must be the row count of the table passed in, because row_bits uses it both to find the glyph
// and to know its length. The wrong height would read another glyph's pixels.
bool blank(const uint8_t* table, int h, int c) {
    for (int y = 0; y < h; ++y)
        if (row_bits(table, h, c, y)) return false;
    return true;
}

} // namespace

TEST_F(screen_test, full_block_and_blank_codes_in_both_tables) {
    for (int y = 0; y < 16; ++y) EXPECT_EQ(row_bits(glyphs_8x16, 16, 219, y), 0xFF) << y;
    for (int y = 0; y < 8; ++y) EXPECT_EQ(row_bits(glyphs_8x8, 8, 219, y), 0xFF) << y;
    // These are the blank codes, and the loop further down demands at least one pixel from every
    // other code. Together they catch a glyph that was left out of a table as well as a stray
    // pixel in a blank one.
    for (int c : {0, 32, 255}) {
        EXPECT_TRUE(blank(glyphs_8x16, 16, c)) << c;
        EXPECT_TRUE(blank(glyphs_8x8, 8, c)) << c;
    }
    for (int c = 0; c < 256; ++c) {
        if (c == 0 || c == 32 || c == 255) continue;
        EXPECT_FALSE(blank(glyphs_8x16, 16, c)) << c;
        EXPECT_FALSE(blank(glyphs_8x8, 8, c)) << c;
    }
}

TEST_F(screen_test, glyph_1_is_the_smiling_face) {
    // Each byte is one row with the leftmost pixel in the top bit, so 0x81 is the two side edges
    // of the face. The 8x16 form has two empty rows above and four below, while the 8x8 form fills
    // all its rows.
    const uint8_t vga[16] = {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD,
                             0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00};
    const uint8_t cga[8] = {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E};
    for (int y = 0; y < 16; ++y) EXPECT_EQ(row_bits(glyphs_8x16, 16, 1, y), vga[y]) << y;
    for (int y = 0; y < 8; ++y) EXPECT_EQ(row_bits(glyphs_8x8, 8, 1, y), cga[y]) << y;
}

TEST_F(screen_test, glyph_tables_are_foreground_255_or_background_0) {
    // ASSERT ends the test at the first bad byte; with EXPECT a damaged table could report
    // thousands of failures.
    for (uint8_t b : glyphs_8x16) ASSERT_TRUE(b == 0 || b == 255);
    for (uint8_t b : glyphs_8x8) ASSERT_TRUE(b == 0 || b == 255);
}

TEST_F(screen_test, font_tables_of_the_six_builtin_fonts) {
    struct metric {
        int font, width, height;
    };
    // The fonts come in pairs: 8, 14 and 16 are 8 pixels wide, and the number one higher has the
    // same height at double width.
    for (const metric m : {metric{8, 8, 8}, metric{9, 16, 8}, metric{14, 8, 14}, metric{15, 16, 14},
                           metric{16, 8, 16}, metric{17, 16, 16}}) {
        EXPECT_EQ(font_tables.font_width[m.font], m.width) << m.font;
        EXPECT_EQ(font_tables.font_height[m.font], m.height) << m.font;
        EXPECT_EQ(font_tables.font_flags[m.font], 16) << m.font;
        EXPECT_TRUE(font_exists(m.font));
    }
    EXPECT_EQ(font_tables.count, 49);
    // Both numbers lie below the table's count of 49, so font_exists must look at the entry itself
    // and not only at the range.
    EXPECT_FALSE(font_exists(10));
    EXPECT_FALSE(font_exists(32));
}

TEST_F(screen_test, font_14_shows_rows_1_to_14_of_the_8x16_glyph) {
    for (int y = 0; y < 14; ++y) {
        // The expected values are addresses inside glyphs_8x16, so the function has to return a
        // pointer into the table and not a copy. A glyph takes 16 * 8 = 128 bytes, and y + 1 skips
        // its top row; row 13 of font 14 is row 14 of the glyph, which leaves row 15 out as well.
        EXPECT_EQ(builtin_glyph_row(14, 'A', y), glyphs_8x16 + 'A' * 128 + (y + 1) * 8) << y;
        // The double-width font returns the same 8 pixels as font 14, so widening is left to
        // whoever draws the row.
        EXPECT_EQ(builtin_glyph_row(15, 'A', y), builtin_glyph_row(14, 'A', y));
        for (int x = 0; x < 8; ++x) EXPECT_NE(builtin_glyph_row(14, 219, y)[x], 0);
    }
    // Rows are counted from 0, so 14 is the first one past the end of a 14-row font and gives
    // null, as does a font that does not exist.
    EXPECT_EQ(builtin_glyph_row(14, 'A', 14), nullptr);
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(builtin_glyph_row(16, 'A', y), glyphs_8x16 + 'A' * 128 + y * 8);
    EXPECT_EQ(builtin_glyph_row(8, 'A', 7), glyphs_8x8 + 'A' * 64 + 56);
    EXPECT_EQ(builtin_glyph_row(33, 'A', 0), nullptr);
}

TEST_F(screen_test, text_colours_and_named_palette_entries) {
    const uint32_t text[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(vga_palette[i], 0xFF000000u | text[i]) << i;
        EXPECT_EQ(load_palette_entry(page()->palette, i), vga_palette[i]) << i;
        // The last eight EGA entries, 56 to 63, hold the bright text colours 8 to 15. The index i
        // & 7 visits each of them twice over the 16 rounds.
        EXPECT_EQ(ega_palette[56 + (i & 7)] & 0xFFFFFF, text[8 + (i & 7)]);
    }
    EXPECT_EQ(vga_palette[6], 0xFFAA5500u) << "brown, not dark yellow";
    // Entry 6 differs between the two tables: in the EGA table it is dark yellow, and brown sits
    // at entry 20. Code that maps text colour 6 through the EGA table must therefore use 20.
    EXPECT_EQ(ega_palette[6], 0xFFAAAA00u);
    EXPECT_EQ(ega_palette[20], 0xFFAA5500u);
    EXPECT_EQ(vga_palette[17], 0xFF141414u);
    EXPECT_EQ(vga_palette[18], 0xFF202020u);
    EXPECT_EQ(vga_palette[30], 0xFFE3E3E3u);
    EXPECT_EQ(vga_palette[31], 0xFFFFFFFFu);
    EXPECT_EQ(vga_palette[32], 0xFF0000FFu);
    EXPECT_EQ(vga_palette[40], 0xFFFF0000u);
    EXPECT_EQ(vga_palette[44], 0xFFFFFF00u);
    for (int i = 248; i < 256; ++i) EXPECT_EQ(vga_palette[i], 0xFF000000u) << i;
    EXPECT_EQ(load_palette_entry(page()->palette, 16), 0u) << "text pages set only 0-15";
}

TEST_F(screen_test, every_colour_table_entry_has_alpha_ff_after_startup) {
    for (uint32_t c : vga_palette) EXPECT_EQ(c >> 24, 0xFFu);
    for (uint32_t c : ega_palette) EXPECT_EQ(c >> 24, 0xFFu);
    // The built-in table keeps its top byte at 0 while the working tables above carry 0xFF, so a
    // colour taken straight from the built-in table would lack its alpha.
    for (uint32_t c : builtin_vga_palette) EXPECT_EQ(c >> 24, 0u);
}

TEST_F(screen_test, vga_hue_runs_follow_the_published_structure) {
    // Each of the nine runs of 24 starts at pure blue of its level.
    const int highest[3] = {63, 28, 16};
    const int lowest[3][3] = {{0, 31, 45}, {0, 14, 20}, {0, 8, 11}};
    // Scales a 6-bit level (0 to 63) to 8 bits, with + 31 rounding to the nearest value: 63 gives
    // 16096 / 63 = 255, and 31 gives 7936 / 63 = 125.
    auto widen = [](int v) { return static_cast<uint32_t>((v * 255 + 31) / 63); };
    for (int level = 0; level < 3; ++level)
        for (int sat = 0; sat < 3; ++sat) {
            // The runs follow each other from entry 32: level 1 with sat 2 starts at 32 + 5 * 24 =
            // 152. The last run starts at 224 and ends at 247, just before the eight black
            // entries.
            const int first = 32 + (level * 3 + sat) * 24;
            const uint32_t lo = widen(lowest[level][sat]), hi = widen(highest[level]);
            EXPECT_EQ(vga_palette[first] & 0xFFFFFF, lo << 16 | lo << 8 | hi) << first;
            // Eight entries on, a third of the way round the run, the colour has turned from blue
            // to red, with the other two channels at the low level.
            EXPECT_EQ(vga_palette[first + 8] & 0xFFFFFF, hi << 16 | lo << 8 | lo) << first;
        }
}

TEST_F(screen_test, default_palettes_by_mode) {
    // The images are not freed here, so the palette pointers taken from them stay usable for the
    // rest of the test.
    auto palette_of = [](int32_t mode) {
        const int32_t h = new_image(4, 4, mode, 1);
        return image_at(-h)->palette;
    };
    uint32_t* p1 = palette_of(1);
    EXPECT_EQ(p1[1], vga_palette[3]);
    EXPECT_EQ(p1[3], vga_palette[7]);
    uint32_t* p2 = palette_of(2);
    // Mode 2 entries have alpha 0 even for white, unlike the entries copied from vga_palette.
    EXPECT_EQ(p2[0], 0x00000000u);
    EXPECT_EQ(p2[1], 0x00FFFFFFu);
    uint32_t* p9 = palette_of(9);
    EXPECT_EQ(p9[6], ega_palette[20]);
    EXPECT_EQ(p9[8], ega_palette[56]);
    uint32_t* p10 = palette_of(10);
    // Mode 10 entries are small numbers and not 32-bit colours, so they cannot be compared with
    // the colour tables.
    EXPECT_EQ(p10[4], 0u);
    EXPECT_EQ(p10[5], 4u);
    EXPECT_EQ(p10[7], 8u);
    uint32_t* p13 = palette_of(13);
    EXPECT_EQ(p13[200], vga_palette[200]);
    EXPECT_EQ(image_at(-new_image(4, 4, 32, 1))->palette, nullptr);
}

TEST_F(screen_test, codepage_437_unicode_named_entries) {
    // Codes 0 and 255 both map to a plain space, in line with their blank glyphs.
    EXPECT_EQ(codepage_437_unicode[0], 0x20);
    EXPECT_EQ(codepage_437_unicode[1], 0x263A);
    EXPECT_EQ(codepage_437_unicode[2], 0x263B);
    EXPECT_EQ(codepage_437_unicode[3], 0x2665);
    EXPECT_EQ(codepage_437_unicode[31], 0x25BC);
    EXPECT_EQ(codepage_437_unicode['A'], 'A');
    EXPECT_EQ(codepage_437_unicode[127], 0x2302);
    EXPECT_EQ(codepage_437_unicode[128], 0x00C7);
    EXPECT_EQ(codepage_437_unicode[176], 0x2591);
    EXPECT_EQ(codepage_437_unicode[225], 0x00DF);
    EXPECT_EQ(codepage_437_unicode[255], 0x20);
}
