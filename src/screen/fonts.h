// The built-in fonts and palettes: two code page 437 glyph tables, the six
// built-in font numbers and the font tables, the VGA and EGA colour tables,
// and the default palette of each screen mode.
//
// Everything here is filled at start-up and only read afterwards (frame
// production reads it from another thread without synchronisation beyond the
// thread start).
#pragma once

#include <atomic>
#include <cstdint>

// Glyph tables: one byte per pixel, 0 background, non-zero foreground.
// Pixel (x, y) of glyph c: c * 64 + y * 8 + x, and c * 128 + y * 8 + x.
constexpr int glyph_8x8_bytes = 64;
constexpr int glyph_8x16_bytes = 128;
// The generated built-in data (IBM CGA and VGA ROM fonts, rendered at build
// time) and the working copies start-up installs.
extern const uint8_t builtin_glyphs_8x8[256 * glyph_8x8_bytes];
extern const uint8_t builtin_glyphs_8x16[256 * glyph_8x16_bytes];
extern uint8_t glyphs_8x8[256 * glyph_8x8_bytes];
extern uint8_t glyphs_8x16[256 * glyph_8x16_bytes];

// Font tables indexed by font number, 0-48; only the six built-in numbers
// have metrics.
constexpr int32_t font_flag_monospaced = 16;
struct font_tables_record {
    static constexpr int32_t max_fonts = 49;
    int32_t count = max_fonts;
    int32_t font_height[max_fonts] = {};
    int32_t font_width[max_fonts] = {}; // 0: no such font
    int32_t font_flags[max_fonts] = {};
};
extern font_tables_record font_tables;

inline int32_t font_width_of(int32_t font) {
    return font >= 0 && font < font_tables.count ? font_tables.font_width[font] : 0;
}
inline int32_t font_height_of(int32_t font) {
    return font >= 0 && font < font_tables.count ? font_tables.font_height[font] : 0;
}

// Row y (0 to font_height - 1) of glyph c in a built-in font: 8 glyph bytes.
// Fonts 14 and 15 start at row 1 of the 8x16 glyph; the doubled fonts 9, 15
// and 17 use each byte for two pixels. Null for other fonts or rows.
const uint8_t* builtin_glyph_row(int32_t font, uint8_t c, int32_t y);

// Colours are 0xAARRGGBB. The built-in tables carry alpha 0; the working
// tables get alpha 0xFF at start-up.
extern const uint32_t builtin_vga_palette[256];
extern const uint32_t builtin_ega_palette[64];
extern uint32_t vga_palette[256];
extern uint32_t ega_palette[64];

// The metrics of the six built-in fonts.
void fill_font_metrics();
// Working colour tables (alpha 0xFF) and the working glyph tables.
void install_palettes_and_glyphs();
// Fills a palette with the defaults of screen_mode.
void set_default_palette(uint32_t* palette, int32_t screen_mode);

// Palette entries are read by frame production while the program thread may
// change them: each is one relaxed atomic word.
inline uint32_t load_palette_entry(const uint32_t* palette, int index) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(palette[index]))
        .load(std::memory_order_relaxed);
}
inline void store_palette_entry(uint32_t* palette, int index, uint32_t colour) {
    std::atomic_ref<uint32_t>(palette[index]).store(colour, std::memory_order_relaxed);
}

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
// 8, 9, 14, 15, 16 or 17: the built-in fonts are the only ones.
bool font_exists(int32_t font);
bool font_is_monospaced(int32_t font);
bool is_builtin_font(int32_t font);
// ---- end of the surface the dialogue does not call -----------------------
