/*
 * Holds the glyph, palette and font-metric tables and answers lookups in them. fill_font_metrics
 * and install_palettes_and_glyphs have to run first: until then the metrics and the working tables
 * are zero, and set_default_palette would copy zeros for the modes that draw on vga_palette or
 * ega_palette. Afterwards builtin_glyph_row turns a font number into a row of one of the two glyph
 * tables, and set_default_palette builds a screen mode's palette out of the working colour tables.
 */
#include "screen/fonts.h"

#include <cstring>

font_tables_record font_tables;

alignas(64) uint8_t glyphs_8x8[256 * glyph_8x8_bytes];
alignas(64) uint8_t glyphs_8x16[256 * glyph_8x16_bytes];
uint32_t vga_palette[256];
uint32_t ega_palette[64];

// The IBM VGA's default 256-colour DAC palette as the VGA BIOS loads it, each
// 6-bit component v widened to round(v * 255 / 63): 0-15 the text colours,
// 16-31 a grey ramp, 32-247 nine runs of 24 hues (three brightness levels at
// three saturations), 248-255 black. Alpha is 0 here; start-up sets it.
const uint32_t builtin_vga_palette[256] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA, // 0
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF, // 8
    0x000000, 0x141414, 0x202020, 0x2D2D2D, 0x393939, 0x454545, 0x515151, 0x616161, // 16
    0x717171, 0x828282, 0x929292, 0xA2A2A2, 0xB6B6B6, 0xCACACA, 0xE3E3E3, 0xFFFFFF, // 24
    0x0000FF, 0x4100FF, 0x7D00FF, 0xBE00FF, 0xFF00FF, 0xFF00BE, 0xFF007D, 0xFF0041, // 32
    0xFF0000, 0xFF4100, 0xFF7D00, 0xFFBE00, 0xFFFF00, 0xBEFF00, 0x7DFF00, 0x41FF00, // 40
    0x00FF00, 0x00FF41, 0x00FF7D, 0x00FFBE, 0x00FFFF, 0x00BEFF, 0x007DFF, 0x0041FF, // 48
    0x7D7DFF, 0x9E7DFF, 0xBE7DFF, 0xDF7DFF, 0xFF7DFF, 0xFF7DDF, 0xFF7DBE, 0xFF7D9E, // 56
    0xFF7D7D, 0xFF9E7D, 0xFFBE7D, 0xFFDF7D, 0xFFFF7D, 0xDFFF7D, 0xBEFF7D, 0x9EFF7D, // 64
    0x7DFF7D, 0x7DFF9E, 0x7DFFBE, 0x7DFFDF, 0x7DFFFF, 0x7DDFFF, 0x7DBEFF, 0x7D9EFF, // 72
    0xB6B6FF, 0xC6B6FF, 0xDBB6FF, 0xEBB6FF, 0xFFB6FF, 0xFFB6EB, 0xFFB6DB, 0xFFB6C6, // 80
    0xFFB6B6, 0xFFC6B6, 0xFFDBB6, 0xFFEBB6, 0xFFFFB6, 0xEBFFB6, 0xDBFFB6, 0xC6FFB6, // 88
    0xB6FFB6, 0xB6FFC6, 0xB6FFDB, 0xB6FFEB, 0xB6FFFF, 0xB6EBFF, 0xB6DBFF, 0xB6C6FF, // 96
    0x000071, 0x1C0071, 0x390071, 0x550071, 0x710071, 0x710055, 0x710039, 0x71001C, // 104
    0x710000, 0x711C00, 0x713900, 0x715500, 0x717100, 0x557100, 0x397100, 0x1C7100, // 112
    0x007100, 0x00711C, 0x007139, 0x007155, 0x007171, 0x005571, 0x003971, 0x001C71, // 120
    0x393971, 0x453971, 0x553971, 0x613971, 0x713971, 0x713961, 0x713955, 0x713945, // 128
    0x713939, 0x714539, 0x715539, 0x716139, 0x717139, 0x617139, 0x557139, 0x457139, // 136
    0x397139, 0x397145, 0x397155, 0x397161, 0x397171, 0x396171, 0x395571, 0x394571, // 144
    0x515171, 0x595171, 0x615171, 0x695171, 0x715171, 0x715169, 0x715161, 0x715159, // 152
    0x715151, 0x715951, 0x716151, 0x716951, 0x717151, 0x697151, 0x617151, 0x597151, // 160
    0x517151, 0x517159, 0x517161, 0x517169, 0x517171, 0x516971, 0x516171, 0x515971, // 168
    0x000041, 0x100041, 0x200041, 0x310041, 0x410041, 0x410031, 0x410020, 0x410010, // 176
    0x410000, 0x411000, 0x412000, 0x413100, 0x414100, 0x314100, 0x204100, 0x104100, // 184
    0x004100, 0x004110, 0x004120, 0x004131, 0x004141, 0x003141, 0x002041, 0x001041, // 192
    0x202041, 0x282041, 0x312041, 0x392041, 0x412041, 0x412039, 0x412031, 0x412028, // 200
    0x412020, 0x412820, 0x413120, 0x413920, 0x414120, 0x394120, 0x314120, 0x284120, // 208
    0x204120, 0x204128, 0x204131, 0x204139, 0x204141, 0x203941, 0x203141, 0x202841, // 216
    0x2D2D41, 0x312D41, 0x352D41, 0x3D2D41, 0x412D41, 0x412D3D, 0x412D35, 0x412D31, // 224
    0x412D2D, 0x41312D, 0x41352D, 0x413D2D, 0x41412D, 0x3D412D, 0x35412D, 0x31412D, // 232
    0x2D412D, 0x2D4131, 0x2D4135, 0x2D413D, 0x2D4141, 0x2D3D41, 0x2D3541, 0x2D3141, // 240
    0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, // 248
};

namespace {

// The EGA colour registers: bits 2/1/0 add 0xAA to red/green/blue, bits
// 5/4/3 add 0x55.
constexpr uint32_t ega_entry(uint32_t i) {
    // Entry 20 is binary 010100: bit 2 gives red 0xAA, bit 4 gives green 0x55 and blue stays 0, so
    // the result is 0xAA5500, the brown that mode 9 uses for its colour 6. Both bits of one
    // component add up to 0xFF.
    const uint32_t r = 0xAA * ((i >> 2) & 1) + 0x55 * ((i >> 5) & 1);
    const uint32_t g = 0xAA * ((i >> 1) & 1) + 0x55 * ((i >> 4) & 1);
    const uint32_t b = 0xAA * (i & 1) + 0x55 * ((i >> 3) & 1);
    return r << 16 | g << 8 | b;
}

// The constructor runs at compile time, so builtin_ega_palette, which reads the entries one by
// one, is itself constant data and ready before start-up code runs.
struct ega_table {
    uint32_t entries[64];
    constexpr ega_table() : entries{} {
        for (uint32_t i = 0; i < 64; ++i) entries[i] = ega_entry(i);
    }
};
constexpr ega_table builtin_ega{};

// Mode 9's sixteen colours are these EGA entries (the text colours).
constexpr int mode9_ega_entries[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

} // namespace

const uint32_t builtin_ega_palette[64] = {
#define E(i) builtin_ega.entries[i]
    E(0),  E(1),  E(2),  E(3),  E(4),  E(5),  E(6),  E(7),  E(8),  E(9),  E(10), E(11), E(12),
    E(13), E(14), E(15), E(16), E(17), E(18), E(19), E(20), E(21), E(22), E(23), E(24), E(25),
    E(26), E(27), E(28), E(29), E(30), E(31), E(32), E(33), E(34), E(35), E(36), E(37), E(38),
    E(39), E(40), E(41), E(42), E(43), E(44), E(45), E(46), E(47), E(48), E(49), E(50), E(51),
    E(52), E(53), E(54), E(55), E(56), E(57), E(58), E(59), E(60), E(61), E(62), E(63),
#undef E
};

bool is_builtin_font(int32_t font) {
    return font == 8 || font == 9 || font == 14 || font == 15 || font == 16 || font == 17;
}

bool font_exists(int32_t font) {
    return is_builtin_font(font);
}

bool font_is_monospaced(int32_t font) {
    // The range test comes first because font indexes the flag array directly. Before
    // fill_font_metrics has run the flags are 0 and the answer is false for each font.
    return font >= 0 && font < font_tables.count &&
           (font_tables.font_flags[font] & font_flag_monospaced) != 0;
}

const uint8_t* builtin_glyph_row(int32_t font, uint8_t c, int32_t y) {
    switch (font) {
    case 8:
    // Glyph 65, row 3 starts at 65 * 64 + 3 * 8 = 4184. Font 9 gets the same eight bytes as font
    // 8; doubling the width is left to the caller.
    case 9: return y >= 0 && y < 8 ? glyphs_8x8 + c * glyph_8x8_bytes + y * 8 : nullptr;
    case 14:
    // The 14-line fonts drop the first and last row of the 16-row glyph: their row 0 is at byte 8
    // of the glyph and their row 13 at byte 112.
    case 15: return y >= 0 && y < 14 ? glyphs_8x16 + c * glyph_8x16_bytes + (y + 1) * 8 : nullptr;
    case 16:
    case 17: return y >= 0 && y < 16 ? glyphs_8x16 + c * glyph_8x16_bytes + y * 8 : nullptr;
    default: return nullptr;
    }
}

void fill_font_metrics() {
    struct metric {
        int32_t font, width, height;
    };
    constexpr metric builtin[] = {{8, 8, 8},    {9, 16, 8},  {14, 8, 14},
                                  {15, 16, 14}, {16, 8, 16}, {17, 16, 16}};
    // Font numbers outside this list keep width and height 0, which page_rows and set_screen_mode
    // test for before they divide.
    for (const auto& m : builtin) {
        font_tables.font_width[m.font] = m.width;
        font_tables.font_height[m.font] = m.height;
        font_tables.font_flags[m.font] = font_flag_monospaced;
    }
}

void install_palettes_and_glyphs() {
    for (int i = 0; i < 256; ++i) vga_palette[i] = builtin_vga_palette[i] | 0xFF000000u;
    for (int i = 0; i < 64; ++i) ega_palette[i] = builtin_ega_palette[i] | 0xFF000000u;
    // The size of the destination is the right byte count because built-in and working table are
    // declared with the same dimensions.
    std::memcpy(glyphs_8x8, builtin_glyphs_8x8, sizeof glyphs_8x8);
    std::memcpy(glyphs_8x16, builtin_glyphs_8x16, sizeof glyphs_8x16);
}

// Only the entries the mode uses are written and the rest keep their value, so p needs room for
// 256 entries in modes 13 and 256, and for 16 or fewer otherwise. create_image_on_buffer passes a
// freshly zeroed table of 256.
void set_default_palette(uint32_t* p, int32_t screen_mode) {
    switch (screen_mode) {
    case 1: {
        // Black, cyan, magenta and light grey, picked from the sixteen text colours.
        constexpr int entries[4] = {0, 3, 5, 7};
        for (int i = 0; i < 4; ++i) store_palette_entry(p, i, vga_palette[entries[i]]);
        break;
    }
    case 2:
    case 11:
        store_palette_entry(p, 0, 0x00000000);
        store_palette_entry(p, 1, 0x00FFFFFF);
        break;
    case 9:
        for (int i = 0; i < 16; ++i) store_palette_entry(p, i, ega_palette[mode9_ega_entries[i]]);
        break;
    case 10: {
        // These go into entries 4 to 7, beyond the values 0 to 3 that a 2-bit pixel of mode 10 can
        // hold. They are small numbers, not 0xAARRGGBB colours, and entries 0 to 3 are left as
        // they were.
        constexpr uint32_t pseudo[4] = {0, 4, 6, 8};
        for (int i = 0; i < 4; ++i) store_palette_entry(p, 4 + i, pseudo[i]);
        break;
    }
    case 13:
    case 256:
        for (int i = 0; i < 256; ++i) store_palette_entry(p, i, vga_palette[i]);
        break;
    default: // 0, 7, 8, 12 and any other
        for (int i = 0; i < 16; ++i) store_palette_entry(p, i, vga_palette[i]);
        break;
    }
}
