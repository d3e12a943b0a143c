#include "icon_picture.h"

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
    // A calculator's display: the sum being made and its result, framed by
    // the box-drawing characters of code page 437 (C9 CD BB / BA / C8 BC).
    static const std::vector<icon_layout> layouts = {
        // One '+' drawn twice as wide, as the double-width fonts do.
        {16, 2, 1, {"+"}, {"f"}},
        {32, 1, 1, {" 2+2", "  =4"}, {"ddod", "ddor"}},
        {48,
         1,
         1,
         {"\xC9\xCD\xCD\xCD\xCD\xBB", "\xBA 2+2\xBA", "\xC8\xCD=4\xCD\xBC"},
         {"ffffff", "fddodf", "fforff"}},
        {64,
         1,
         1,
         {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB", "\xBA 12+30\xBA", "\xBA   =42\xBA",
          "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC"},
         {"ffffffff", "fdddoddf", "fdddorrf", "ffffffff"}},
        {128,
         2,
         2,
         {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB", "\xBA 12+30\xBA", "\xBA   =42\xBA",
          "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC"},
         {"ffffffff", "fdddoddf", "fdddorrf", "ffffffff"}},
        {256,
         4,
         4,
         {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB", "\xBA 12+30\xBA", "\xBA   =42\xBA",
          "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC"},
         {"ffffffff", "fdddoddf", "fdddorrf", "ffffffff"}},
    };
    return layouts;
}

icon_picture draw_icon(const icon_layout& layout, const uint8_t* glyphs_8x16,
                       const uint32_t* palette) {
    icon_picture picture;
    const int cell_width = 8 * layout.pixel_width, cell_height = 16 * layout.pixel_height;
    const int rows = static_cast<int>(layout.text.size());
    if (rows == 0 || rows * cell_height != layout.size ||
        layout.attributes.size() != layout.text.size())
        return picture;
    for (int r = 0; r < rows; ++r)
        if (static_cast<int>(layout.text[r].size()) * cell_width != layout.size ||
            layout.attributes[r].size() != layout.text[r].size())
            return picture;
    picture.size = layout.size;
    picture.argb.assign(static_cast<size_t>(layout.size) * layout.size, 0);
    for (int r = 0; r < rows; ++r)
        for (size_t c = 0; c < layout.text[r].size(); ++c) {
            const auto code = static_cast<unsigned char>(layout.text[r][c]);
            const int attribute = icon_attribute(layout.attributes[r][c]);
            const uint32_t fg = 0xFF000000u | (palette[attribute & 15] & 0xFFFFFF);
            const uint32_t bg = 0xFF000000u | (palette[(attribute >> 4) & 7] & 0xFFFFFF);
            const uint8_t* glyph = glyphs_8x16 + code * 128;
            for (int y = 0; y < cell_height; ++y)
                for (int x = 0; x < cell_width; ++x) {
                    const bool on =
                        glyph[(y / layout.pixel_height) * 8 + x / layout.pixel_width] != 0;
                    const size_t px = static_cast<size_t>(r * cell_height + y) * layout.size +
                                      static_cast<int>(c) * cell_width + x;
                    picture.argb[px] = on ? fg : bg;
                }
        }
    return picture;
}
