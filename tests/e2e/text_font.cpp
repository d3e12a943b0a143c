#include "text_font.h"

#include <array>

#if defined(VORENDIL_E2E_PROGRAM_FONT)
#include "screen/fonts.h"
#endif

namespace e2e {

namespace {

// The VGA text colours, used with the synthetic font only.
constexpr uint32_t vga_text_colours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

#if !defined(VORENDIL_E2E_PROGRAM_FONT)
// A font in which every glyph is distinct, for checking the harness against
// the stand-in program before the program's own tables exist. Codes 0, 32
// and 255 are blank, 219 is the full block, as in code page 437.
std::array<uint8_t, 256 * 128> make_synthetic_glyphs() {
    std::array<uint8_t, 256 * 128> g{};
    for (int c = 0; c < 256; ++c) {
        if (c == 0 || c == 32 || c == 255) continue;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                bool on;
                if (c == 219)
                    on = true;
                else if (y < 2 || y > 13)
                    on = false; // keeps rows 14 clear, as real glyphs mostly are
                else {
                    uint32_t h =
                        static_cast<uint32_t>(c) * 2654435761u ^ (y * 131u + x * 7u) * 40503u;
                    h ^= h >> 13;
                    h *= 0x5bd1e995u;
                    on = ((h >> 15) & 1u) != 0;
                }
                g[c * 128 + y * 8 + x] = on ? 255 : 0;
            }
    }
    return g;
}
#endif

text_font load() {
    text_font f{};
#if defined(VORENDIL_E2E_PROGRAM_FONT)
    // The built-in data itself: the working copies are only filled by the
    // program's start-up.
    f.glyphs_8x16 = builtin_glyphs_8x16;
    for (int i = 0; i < 16; ++i) f.text_colours[i] = builtin_vga_palette[i] & 0xFFFFFF;
    f.from_program = true;
#else
    static const auto glyphs = make_synthetic_glyphs();
    f.glyphs_8x16 = glyphs.data();
    for (int i = 0; i < 16; ++i) f.text_colours[i] = vga_text_colours[i];
    f.from_program = false;
#endif
    (void)vga_text_colours;
    return f;
}

} // namespace

const text_font& program_font() {
    static const text_font font = load();
    return font;
}

} // namespace e2e
