#include "icon_picture.h"

#include <algorithm>

int icon_attribute(char letter) {
    // Bright colours on blue, the look of a PC text-mode program.
    switch (letter) {
    case 'f': return 0x1E; // yellow frame
    case 'o': return 0x1B; // bright cyan operators
    case 'r': return 0x1A; // bright green result
    default: return 0x1F;  // bright white digits and blanks
    }
}

const std::vector<icon_layout>& icon_layouts() {
    // A calculator's display: the sum being made and its result in a framed
    // blue screen. At 16 pixels only a bold plus fits; from 64 pixels on the
    // frame is doubled, as code page 437's box lines are, and the sum is the
    // one the README's screenshot shows. 128 and 256 are the 64-pixel layout
    // at two and four times its size.
    static const std::vector<icon_layout> layouts = {
        {16, 0, {0}, 1, 16, 2, 0, {"+"}, {"d"}},
        {32, 0, {1}, 1, 16, 1, -5, {"2+2", " =4"}, {"dod", " or"}},
        {48, 2, {3, 6}, 1, 16, 1, -3, {"2+2", " =4"}, {"dod", " or"}},
        {64, 2, {3, 6}, 1, 16, 1, -4, {"12+30", "  =42"}, {"ddodd", "  orr"}},
        {128, 4, {6, 12}, 2, 16, 2, -8, {"12+30", "  =42"}, {"ddodd", "  orr"}},
        {256, 8, {12, 24}, 4, 16, 4, -16, {"12+30", "  =42"}, {"ddodd", "  orr"}},
    };
    return layouts;
}

namespace {

const uint8_t* glyph_of(const icon_layout& layout, const uint8_t* glyphs_8x8,
                        const uint8_t* glyphs_8x16, unsigned char code) {
    return layout.font_height == 8 ? glyphs_8x8 + code * 64 : glyphs_8x16 + code * 128;
}

// Calls ink(x, y, cell row, cell column) for every lit glyph pixel of the
// text block, in block coordinates (the first cell's top left at 0, 0).
template <typename Ink>
void each_ink_pixel(const icon_layout& layout, const uint8_t* glyphs_8x8,
                    const uint8_t* glyphs_8x16, Ink ink) {
    const int row_step = layout.font_height * layout.scale + layout.row_gap;
    for (size_t r = 0; r < layout.text.size(); ++r)
        for (size_t c = 0; c < layout.text[r].size(); ++c) {
            const uint8_t* glyph = glyph_of(layout, glyphs_8x8, glyphs_8x16,
                                            static_cast<unsigned char>(layout.text[r][c]));
            for (int gy = 0; gy < layout.font_height; ++gy)
                for (int gx = 0; gx < 8; ++gx) {
                    if (!glyph[gy * 8 + gx]) continue;
                    for (int sy = 0; sy < layout.scale; ++sy)
                        for (int sx = 0; sx < layout.scale; ++sx)
                            ink(static_cast<int>(c) * 8 * layout.scale + gx * layout.scale + sx,
                                static_cast<int>(r) * row_step + gy * layout.scale + sy,
                                static_cast<int>(r), static_cast<int>(c));
                }
        }
}

// The text's ink box in block coordinates; false when nothing is lit.
bool ink_box(const icon_layout& layout, const uint8_t* glyphs_8x8, const uint8_t* glyphs_8x16,
             icon_box* box) {
    bool any = false;
    icon_box b{0, 0, 0, 0};
    each_ink_pixel(layout, glyphs_8x8, glyphs_8x16, [&](int x, int y, int, int) {
        if (!any) b = {x, y, x + 1, y + 1};
        any = true;
        b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
             std::max(b.bottom, y + 1)};
    });
    *box = b;
    return any;
}

bool shape_fits(const icon_layout& layout) {
    if (layout.size <= 0 || layout.margin < 0 || 2 * layout.margin >= layout.size) return false;
    if (layout.line_width <= 0 || layout.scale <= 0) return false;
    if (layout.font_height != 8 && layout.font_height != 16) return false;
    if (layout.text.empty() || layout.attributes.size() != layout.text.size()) return false;
    for (size_t r = 0; r < layout.text.size(); ++r)
        if (layout.text[r].size() != layout.text[0].size() ||
            layout.attributes[r].size() != layout.text[r].size())
            return false;
    // Each line inside the screen, and apart from the one outside it by at
    // least a pixel of screen.
    int outer_limit = layout.margin;
    for (int inset : layout.frame_insets) {
        if (inset < outer_limit) return false;
        outer_limit = inset + layout.line_width + 1;
    }
    return 2 * (outer_limit - 1) < layout.size;
}

} // namespace

bool icon_geometry_of(const icon_layout& layout, const uint8_t* glyphs_8x8,
                      const uint8_t* glyphs_8x16, icon_geometry* g, int* text_x, int* text_y) {
    if (!shape_fits(layout)) return false;
    const int s = layout.size;
    g->screen = {layout.margin, layout.margin, s - layout.margin, s - layout.margin};
    const int in = layout.frame_insets.empty() ? layout.margin
                                               : layout.frame_insets.back() + layout.line_width;
    g->inside = {in, in, s - in, s - in};
    icon_box ink;
    if (!ink_box(layout, glyphs_8x8, glyphs_8x16, &ink)) return false;
    // The ink centred (to the pixel above and left when its size and the
    // square's differ by an odd number).
    const int ox = (s - (ink.right - ink.left)) / 2 - ink.left;
    const int oy = (s - (ink.bottom - ink.top)) / 2 - ink.top;
    g->text = {ink.left + ox, ink.top + oy, ink.right + ox, ink.bottom + oy};
    if (text_x) *text_x = ox;
    if (text_y) *text_y = oy;
    // Clear of the innermost frame line (or the screen's edge) by a pixel.
    return g->text.left > g->inside.left && g->text.top > g->inside.top &&
           g->text.right < g->inside.right && g->text.bottom < g->inside.bottom;
}

icon_picture draw_icon(const icon_layout& layout, const uint8_t* glyphs_8x8,
                       const uint8_t* glyphs_8x16, const uint32_t* palette) {
    icon_picture picture;
    icon_geometry g;
    int ox = 0, oy = 0;
    if (!icon_geometry_of(layout, glyphs_8x8, glyphs_8x16, &g, &ox, &oy)) return picture;
    const auto colour = [&](int index) { return 0xFF000000u | (palette[index & 15] & 0xFFFFFF); };
    const int s = layout.size;
    picture.size = s;
    picture.argb.assign(static_cast<size_t>(s * s), 0); // transparent around the screen
    const auto put = [&](int x, int y, uint32_t argb) {
        picture.argb[static_cast<size_t>(y * s + x)] = argb;
    };
    const uint32_t screen = colour(icon_attribute('f') >> 4);
    for (int y = g.screen.top; y < g.screen.bottom; ++y)
        for (int x = g.screen.left; x < g.screen.right; ++x) put(x, y, screen);
    const uint32_t frame = colour(icon_attribute('f'));
    for (int inset : layout.frame_insets)
        for (int y = inset; y < s - inset; ++y)
            for (int x = inset; x < s - inset; ++x) {
                const int edge =
                    std::min({x - inset, y - inset, s - 1 - inset - x, s - 1 - inset - y});
                if (edge < layout.line_width) put(x, y, frame);
            }
    each_ink_pixel(layout, glyphs_8x8, glyphs_8x16, [&](int x, int y, int r, int c) {
        put(x + ox, y + oy,
            colour(
                icon_attribute(layout.attributes[static_cast<size_t>(r)][static_cast<size_t>(c)])));
    });
    return picture;
}
