#include "text_font.h"

#include "screen/fonts.h"

namespace e2e {

namespace {

text_font load() {
    text_font f{};
    // The built-in data itself: the working copies are only filled by the
    // program's start-up.
    f.glyphs_8x16 = builtin_glyphs_8x16;
    for (int i = 0; i < 16; ++i) f.text_colours[i] = builtin_vga_palette[i] & 0xFFFFFF;
    return f;
}

} // namespace

const text_font& program_font() {
    static const text_font font = load();
    return font;
}

} // namespace e2e
