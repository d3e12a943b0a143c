// Build-time generator of the built-in glyph tables.
//
// Renders the IBM VGA 8x16 and CGA 8x8 character ROM fonts, as outlined by
// the "Ultimate Oldschool PC Font Pack" in Debian's fonts-pc, into the
// one-byte-per-pixel tables the runtime draws from, and writes them as a C++
// source file. Both fonts are pixel outlines on a whole-pixel grid, so a
// monochrome rendering at their design size is exact.
//
// Usage: fontgen VGA8.ttf CGA.ttf output.cpp
// Fails (exit 1) when a font is missing, a code point has no glyph, a glyph
// does not fit its cell, or any code other than 0, 32 and 255 comes out blank.

#include "screen/codepage_437.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct substitution {
    int code;
    uint16_t unicode;
};

// These fonts keep some original ROM glyphs at other code points than the
// standard mapping's (the standard one holds a redrawn form); take them from
// there so the tables show what the ROMs show.
constexpr substitution vga8_substitutions[] = {
    {224, 0x0251}, {226, 0x1D26}, {227, 0x1D28}, {228, 0x2211}, {229, 0x01A1}, {231, 0x1D1B},
    {232, 0x0278}, {233, 0x03F4}, {234, 0x2126}, {237, 0x2205}, {238, 0x2208},
};
constexpr substitution cga_substitutions[] = {
    {224, 0x0251}, {225, 0x03D0}, {226, 0x1D26}, {227, 0x1D28}, {228, 0x2211}, {229, 0x01A1},
    {231, 0x1D1B}, {232, 0x0278}, {234, 0x2126}, {235, 0x1E9F}, {237, 0x2205}, {238, 0x2208},
};

template <size_t N> uint16_t code_point(int code, const substitution (&subs)[N]) {
    for (const auto& s : subs)
        if (s.code == code) return s.unicode;
    return codepage_437_unicode[code];
}

template <size_t N>
bool render_font(FT_Library library, const char* path, int pixels, int cell_height,
                 const substitution (&subs)[N], std::vector<uint8_t>& out) {
    constexpr int cell_width = 8;
    out.assign(static_cast<size_t>(256 * cell_width * cell_height), 0);
    FT_Face face = nullptr;
    if (FT_New_Face(library, path, 0, &face) != 0) {
        std::fprintf(stderr, "fontgen: cannot open %s\n", path);
        return false;
    }
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
        std::fprintf(stderr, "fontgen: %s has no %d-pixel size\n", path, pixels);
        FT_Done_Face(face);
        return false;
    }
    const int ascender = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
    bool ok = true;
    for (int code = 0; code < 256; ++code) {
        if (code == 0 || code == 255) continue; // blank by definition
        const uint16_t unicode = code_point(code, subs);
        const FT_UInt index = FT_Get_Char_Index(face, unicode);
        if (index == 0) {
            std::fprintf(stderr, "fontgen: %s has no glyph for code %d (U+%04X)\n", path, code,
                         unicode);
            ok = false;
            continue;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            std::fprintf(stderr, "fontgen: %s: code %d does not render\n", path, code);
            ok = false;
            continue;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        uint8_t* cell = &out[static_cast<size_t>(code * cell_width * cell_height)];
        int lit = 0;
        for (unsigned y = 0; y < bitmap.rows; ++y) {
            const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            for (unsigned x = 0; x < bitmap.width; ++x) {
                if (!(row[x >> 3] & (0x80 >> (x & 7)))) continue;
                const int cx = slot->bitmap_left + static_cast<int>(x);
                const int cy = ascender - slot->bitmap_top + static_cast<int>(y);
                if (cx < 0 || cx >= cell_width || cy < 0 || cy >= cell_height) {
                    std::fprintf(stderr, "fontgen: %s: code %d leaves its %dx%d cell\n", path, code,
                                 cell_width, cell_height);
                    ok = false;
                    break;
                }
                cell[cy * cell_width + cx] = 255;
                ++lit;
            }
        }
        if (lit == 0 && code != 32) {
            std::fprintf(stderr, "fontgen: %s: code %d (U+%04X) is blank\n", path, code, unicode);
            ok = false;
        }
    }
    FT_Done_Face(face);
    return ok;
}

void write_table(std::FILE* f, const char* name, const std::vector<uint8_t>& data,
                 size_t glyph_bytes) {
    std::fprintf(f, "extern const uint8_t %s[%zu];\n", name, data.size());
    std::fprintf(f, "alignas(64) const uint8_t %s[%zu] = {\n", name, data.size());
    for (size_t glyph = 0; glyph < data.size() / glyph_bytes; ++glyph) {
        std::fprintf(f, "    // %zu\n", glyph);
        for (size_t row = 0; row < glyph_bytes / 8; ++row) {
            std::fprintf(f, "   ");
            for (size_t x = 0; x < 8; ++x)
                std::fprintf(f, " %s,", data[glyph * glyph_bytes + row * 8 + x] ? "255" : "0");
            std::fprintf(f, "\n");
        }
    }
    std::fprintf(f, "};\n\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fontgen VGA8.ttf CGA.ttf output.cpp\n");
        return 1;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "fontgen: FreeType does not start\n");
        return 1;
    }
    std::vector<uint8_t> vga, cga;
    // Both fonts are always rendered, so one run reports every fault.
    const bool vga_ok = render_font(library, argv[1], 16, 16, vga8_substitutions, vga);
    const bool cga_ok = render_font(library, argv[2], 8, 8, cga_substitutions, cga);
    const bool ok = vga_ok && cga_ok;
    FT_Done_FreeType(library);
    if (!ok) return 1;

    const std::string temporary = std::string(argv[3]) + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "fontgen: cannot write %s\n", temporary.c_str());
        return 1;
    }
    std::fprintf(f,
                 "// Generated by tools/fontgen at build time; do not edit.\n"
                 "//\n"
                 "// Glyphs of the IBM PC code page 437 character ROMs (VGA 8x16 and CGA 8x8),\n"
                 "// rendered from Px_IBM_VGA8.ttf and Px_IBM_CGA.ttf of \"The Ultimate Oldschool\n"
                 "// PC Font Pack\" by VileR (https://int10h.org/oldschool-pc-fonts/), licensed\n"
                 "// under the Creative Commons Attribution-ShareAlike 4.0 International\n"
                 "// licence (CC BY-SA 4.0). These tables are an adaptation of those fonts and\n"
                 "// are shared under the same licence.\n\n"
                 "#include <cstdint>\n\n");
    write_table(f, "builtin_glyphs_8x16", vga, 128);
    write_table(f, "builtin_glyphs_8x8", cga, 64);
    const bool written = std::fclose(f) == 0;
    if (!written || std::rename(temporary.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "fontgen: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
