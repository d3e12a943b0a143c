// The icon: drawn from the built-in glyphs in VGA colours, each size laid out
// for itself (legible at 16, nothing touching the frame, centred), the
// window's table the same pictures, and PNG files any reader takes.
#include "icon_picture.h"
#include "png_writer.h"
#include "screen/fonts.h"
#include "window/window_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

// Draws with the same fonts and palette for every test. A layout that cannot be drawn gives a
// picture of size 0, which is why the tests assert the size before they look at pixels.
icon_picture draw(const icon_layout& l) {
    return draw_icon(l, builtin_glyphs_8x8, builtin_glyphs_8x16, builtin_vga_palette);
}

// A size that has no layout gives an empty one. It is static because the caller receives a
// reference to it.
const icon_layout& layout_of_size(int size) {
    for (const icon_layout& l : icon_layouts())
        if (l.size == size) return l;
    static const icon_layout none{};
    return none;
}

icon_picture picture_of_size(int size) {
    return draw(layout_of_size(size));
}

// Colours are ARGB with the alpha in the top byte; the yellow comes to 0xFFFFFF55.
const uint32_t blue = 0xFF0000AA, yellow = 0xFF000000u | 0xFFFF55;

// What a pixel of an icon is.
enum class part { outside, screen, frame, ink };
// Tells the parts apart by colour alone, the transparent pixels first. Whatever is neither
// transparent, blue nor yellow counts as ink, so text in exactly the frame's yellow would be taken
// for the frame.
part part_of(uint32_t argb) {
    if (argb >> 24 == 0) return part::outside;
    if (argb == blue) return part::screen;
    if (argb == yellow) return part::frame;
    return part::ink;
}

// The box around every pixel of one part; empty (right <= left) when none.
icon_box box_of(const icon_picture& p, part which) {
    // Starts inside out, left and top at the size and right and bottom at 0, so the first match
    // sets all four sides and no match leaves the box empty. Right and bottom are exclusive: a
    // single pixel at (3, 5) gives 3, 5, 4, 6.
    icon_box b{p.size, p.size, 0, 0};
    for (int y = 0; y < p.size; ++y)
        for (int x = 0; x < p.size; ++x)
            if (part_of(p.at(x, y)) == which)
                b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
                     std::max(b.bottom, y + 1)};
    return b;
}

TEST(icon, every_size_is_a_square_of_its_own_smallest_first) {
    int previous = 0;
    for (const icon_layout& l : icon_layouts()) {
        icon_picture p = draw(l);
        ASSERT_EQ(p.size, l.size) << "the " << l.size << "-pixel layout does not fit";
        ASSERT_EQ(p.argb.size(), static_cast<size_t>(l.size * l.size));
        EXPECT_GT(l.size, previous) << "smallest first";
        previous = l.size;
        // Opaque on the screen, transparent around it.
        for (int y = 0; y < p.size; ++y)
            for (int x = 0; x < p.size; ++x) {
                // The margin is a transparent ring of that many pixels. With size 32 and margin 4,
                // the screen covers 4 to 27 in both directions.
                const bool on_screen = x >= l.margin && y >= l.margin && x < l.size - l.margin &&
                                       y < l.size - l.margin;
                ASSERT_EQ(p.at(x, y) >> 24, on_screen ? 0xFFu : 0u)
                    << l.size << ": " << x << "," << y;
            }
    }
    // After the loop, previous holds the size of the last layout, which is the largest.
    EXPECT_EQ(previous, 256);
}

TEST(icon, at_16_pixels_one_or_two_glyphs_bold_enough_to_read) {
    const icon_layout& l = layout_of_size(16);
    int glyphs = 0;
    // Adds one for each character that is not a space, since spaces light no pixels.
    for (const std::string& row : l.text)
        for (char c : row) glyphs += c != ' ';
    EXPECT_GE(glyphs, 1);
    EXPECT_LE(glyphs, 2);
    // Strokes of whole pixels, at least two wide: the glyph at twice its size.
    EXPECT_GE(l.scale, 2);
}

TEST(icon, the_screen_the_frame_and_the_text_are_centred_at_every_size) {
    for (const icon_layout& l : icon_layouts()) {
        icon_picture p = draw(l);
        ASSERT_EQ(p.size, l.size);
        const int s = p.size;
        for (part which : {part::frame, part::ink}) {
            const icon_box b = box_of(p, which);
            // A layout without frame lines has no frame pixels to measure. The text gets no such
            // exception and has to show at every size.
            if (which == part::frame && l.frame_insets.empty()) continue;
            ASSERT_GT(b.right, b.left) << s;
            // Equal room on both sides, to the pixel (an odd difference
            // leaves one more on the right or below).
            const int left = b.left, right = s - b.right, top = b.top, bottom = s - b.bottom;
            // Room is measured to the lit pixels, not to the character cells. At 16 pixels, text
            // from 3 up to 12 leaves 3 on the left and 4 on the right, a difference of 1, which
            // passes; 4 and 3 would give -1 and fail.
            EXPECT_GE(right - left, 0) << s << (which == part::ink ? " text" : " frame");
            EXPECT_LE(right - left, 1) << s << (which == part::ink ? " text" : " frame");
            EXPECT_GE(bottom - top, 0) << s << (which == part::ink ? " text" : " frame");
            EXPECT_LE(bottom - top, 1) << s << (which == part::ink ? " text" : " frame");
        }
    }
}

TEST(icon, no_text_touches_or_crosses_the_frame_and_no_glyph_touches_another) {
    for (const icon_layout& l : icon_layouts()) {
        icon_picture p = draw(l);
        ASSERT_EQ(p.size, l.size);
        const int s = p.size;
        // Every frame line whole: nothing drawn across it.
        for (int inset : l.frame_insets)
            for (int y = inset; y < s - inset; ++y)
                for (int x = inset; x < s - inset; ++x) {
                    // Distance from the nearest side of the square that the inset leaves. With s =
                    // 32 and inset 1, both x = 1 and x = 30 give 0, and distances below line_width
                    // belong to the line.
                    const int edge =
                        std::min({x - inset, y - inset, s - 1 - inset - x, s - 1 - inset - y});
                    if (edge < l.line_width) {
                        ASSERT_EQ(part_of(p.at(x, y)), part::frame) << s << ": " << x << "," << y;
                    }
                }
        // Around every lit pixel of the text, the screen or the text: never
        // the frame, never the outside.
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                if (part_of(p.at(x, y)) != part::ink) continue;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        // Has to come before the neighbour is read, as it keeps the coordinates
                        // inside the picture. It also fails for text on the outermost pixels.
                        ASSERT_TRUE(nx >= 0 && ny >= 0 && nx < s && ny < s) << s;
                        const part n = part_of(p.at(nx, ny));
                        ASSERT_TRUE(n == part::ink || n == part::screen)
                            << s << ": text at " << x << "," << y << " touches the frame";
                    }
            }
        // Each glyph's lit pixels apart from every other glyph's by a pixel.
        icon_geometry g;
        int tx = 0, ty = 0;
        // Gives the top left corner of the text block in tx and ty; the cell positions below are
        // counted from there.
        ASSERT_TRUE(icon_geometry_of(l, builtin_glyphs_8x8, builtin_glyphs_8x16, &g, &tx, &ty));
        // Holds the number of the cell that lit each pixel, -1 where no glyph has.
        std::vector<int> owner(static_cast<size_t>(s * s), -1);
        // Distance from the top of one text row to the next: a font height of 16 at scale 2 with a
        // gap of 1 gives 33.
        const int step = l.font_height * l.scale + l.row_gap;
        for (size_t r = 0; r < l.text.size(); ++r)
            for (size_t c = 0; c < l.text[r].size(); ++c) {
                // The cast keeps characters above 127 from becoming negative offsets into the
                // font.
                const auto code = static_cast<unsigned char>(l.text[r][c]);
                // The fonts hold one byte per pixel, so a character takes 8 x 8 = 64 or 8 x 16 =
                // 128 bytes.
                const uint8_t* glyph = l.font_height == 8 ? builtin_glyphs_8x8 + code * 64
                                                          : builtin_glyphs_8x16 + code * 128;
                // Numbers the cells row by row, which is unique only while all rows have the same
                // length: in rows of three, row 1 column 2 is cell 5.
                const int cell = static_cast<int>(r * l.text[r].size() + c);
                for (int y = 0; y < l.font_height * l.scale; ++y)
                    for (int x = 0; x < 8 * l.scale; ++x) {
                        // Dividing by the scale leads from the enlarged pixel back to the font's:
                        // at scale 2, x = 4 and x = 5 both read font column 2.
                        if (!glyph[(y / l.scale) * 8 + x / l.scale]) continue;
                        const int px = tx + static_cast<int>(c) * 8 * l.scale + x;
                        const int py = ty + static_cast<int>(r) * step + y;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int nx = px + dx, ny = py + dy;
                                if (nx < 0 || ny < 0 || nx >= s || ny >= s) continue;
                                const int o = owner[static_cast<size_t>(ny * s + nx)];
                                // Compares with the pixels drawn so far, diagonals included. Two
                                // glyphs that touch are found when the later one is walked, so one
                                // pass is enough.
                                ASSERT_TRUE(o < 0 || o == cell)
                                    << s << ": glyphs " << o << " and " << cell << " touch at "
                                    << px << "," << py;
                            }
                        owner[static_cast<size_t>(py * s + px)] = cell;
                    }
            }
    }
}

TEST(icon, a_glyph_is_drawn_in_its_text_colour_on_the_blue_screen) {
    // The 64-pixel icon: the '+' of the first row in bright cyan.
    const icon_layout& l = layout_of_size(64);
    icon_picture p = draw(l);
    ASSERT_EQ(p.size, 64);
    icon_geometry g;
    int tx = 0, ty = 0;
    ASSERT_TRUE(icon_geometry_of(l, builtin_glyphs_8x8, builtin_glyphs_8x16, &g, &tx, &ty));
    const size_t column = l.text[0].find('+');
    ASSERT_NE(column, std::string::npos);
    const uint32_t cyan = 0xFF000000u | builtin_vga_palette[11];
    int lit = 0;
    // Reads the glyph at one picture pixel per font pixel, so it relies on the 64-pixel layout
    // using the 16-high font at scale 1.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool on = builtin_glyphs_8x16['+' * 128 + y * 8 + x] != 0;
            // Counted so that a blank glyph, which would match a plain blue area, cannot pass.
            lit += on;
            EXPECT_EQ(p.at(tx + static_cast<int>(column) * 8 + x, ty + y), on ? cyan : blue)
                << x << "," << y;
        }
    EXPECT_GT(lit, 0);
}

TEST(icon, large_sizes_are_the_64_pixel_picture_enlarged) {
    icon_picture small = picture_of_size(64);
    for (int size : {128, 256}) {
        icon_picture big = picture_of_size(size);
        ASSERT_EQ(big.size, size);
        // The factor is 2 for 128 and 4 for 256; at 256, pixel 255 comes from pixel 63 of the
        // small picture.
        const int f = size / 64;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ(big.at(x, y), small.at(x / f, y / f)) << size << ": " << x << "," << y;
    }
}

TEST(icon, a_layout_that_does_not_fit_its_size_draws_nothing) {
    // Each entry breaks one rule. For example, lines one pixel wide at insets 1 and 2 lie side by
    // side with no screen between them, and a line at inset 2 falls into the transparent ring of a
    // margin of 4.
    const icon_layout bad[] = {
        {32, 0, {1}, 1, 16, 1, 0, {"abc", "abcd"}, {"ddd", "dddd"}}, // rows of two lengths
        {32, 0, {1}, 1, 16, 1, 0, {"ab"}, {"d"}},                    // attributes short
        {16, 0, {0}, 1, 16, 2, 0, {"W"}, {"d"}},                     // touches the frame
        {32, 0, {1, 2}, 1, 16, 1, 0, {"+"}, {"o"}},                  // lines without a gap
        {32, 4, {2}, 1, 16, 1, 0, {"+"}, {"o"}},                     // a line off the screen
        {32, 0, {1}, 1, 16, 1, 0, {"  "}, {"dd"}},                   // nothing lit
        {32, 0, {1}, 1, 12, 1, 0, {"+"}, {"o"}},                     // no such font
    };
    for (const icon_layout& l : bad) EXPECT_EQ(draw(l).size, 0) << l.text[0];
}

TEST(icon, the_window_offers_the_pictures_up_to_128_pixels) {
    // Asserted first, because the loop uses the count to index the five sizes below.
    ASSERT_EQ(window_icon_count, 5);
    const int sizes[] = {16, 32, 48, 64, 128};
    for (int i = 0; i < window_icon_count; ++i) {
        ASSERT_EQ(window_icons[i].size, sizes[i]);
        icon_picture p = picture_of_size(sizes[i]);
        // Compares whole pixels of four bytes each, 1024 bytes for the 16-pixel icon. The size
        // asserted above makes both sides equally long.
        EXPECT_EQ(std::memcmp(window_icons[i].argb, p.argb.data(), p.argb.size() * 4), 0)
            << sizes[i];
    }
}

// Reads four bytes, highest first, as PNG and zlib store their numbers: 00 00 00 C8 gives 200.
// Without the casts to unsigned char, a byte such as 0x89 could be negative and spill ones into
// the higher bits. The caller makes sure that four bytes are there.
uint32_t be32(const std::string& s, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

TEST(png, chunks_checksums_and_stored_image_data_read_back) {
    // 200 x 100 RGBA rows are 80,100 bytes: more than one stored block.
    const int w = 200, h = 100;
    std::vector<uint32_t> argb(static_cast<size_t>(w) * h);
    // The multiplication spreads the index over all 32 bits, so the alpha varies too and a lost or
    // swapped channel shows.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<uint32_t>(i * 2654435761u);
    const std::string png = png_encode(w, h, argb, zlib_stored);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

    std::string idat;
    std::vector<std::string> types;
    // A chunk is its length, its type, the body and a checksum, four bytes each apart from the
    // body, hence the steps of 12 + length. The first one follows the 8-byte signature.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        types.push_back(type);
        const auto* body = reinterpret_cast<const unsigned char*>(png.data() + at + 4);
        // The checksum covers the type and the body but not the length field, so it runs over
        // length + 4 bytes.
        EXPECT_EQ(be32(png, at + 8 + length), png_crc32(body, length + 4)) << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(png, at + 8), static_cast<uint32_t>(w));
            EXPECT_EQ(be32(png, at + 12), static_cast<uint32_t>(h));
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 6);
        }
        if (type == "IDAT") idat += png.substr(at + 8, length);
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    // Undo the stored blocks and the row filters by hand.
    ASSERT_GE(idat.size(), 6u);
    // The two zlib header bytes, read as one number, have to be a multiple of 31: 0x78 0x01 is
    // 30721 = 31 x 991.
    EXPECT_EQ(
        (static_cast<unsigned char>(idat[0]) * 256 + static_cast<unsigned char>(idat[1])) % 31, 0);
    std::string raw;
    size_t at = 2;
    for (bool last = false; !last;) {
        ASSERT_LT(at + 5, idat.size());
        // The lowest bit of a block's first byte marks the last block.
        last = idat[at] & 1;
        // The length is stored low byte first, followed by its complement. At most 65,535 bytes
        // fit in a block, so the 80,100 bytes here need at least two.
        const size_t n = size_t{static_cast<unsigned char>(idat[at + 1])} |
                         size_t{static_cast<unsigned char>(idat[at + 2])} << 8;
        EXPECT_EQ(static_cast<unsigned char>(idat[at + 3]), (~n) & 0xFF);
        raw += idat.substr(at + 5, n);
        at += 5 + n;
    }
    // After the last block comes the Adler-32 of the unpacked bytes, highest byte first.
    EXPECT_EQ(be32(idat, at),
              zlib_adler32(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    ASSERT_EQ(raw.size(), static_cast<size_t>(h) * (1 + 4 * w));
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(raw[static_cast<size_t>(y) * (1 + 4 * w)], 0) << "filter of row " << y;
        for (int x = 0; x < w; ++x) {
            // Skips the filter byte that leads each row. With w = 200 a row takes 801 bytes, so
            // the first pixel of row 1 is at 802.
            const size_t o = static_cast<size_t>(y * (1 + 4 * w) + 1 + 4 * x);
            const uint32_t p = argb[static_cast<size_t>(y * w + x)];
            // The file holds red, green, blue, alpha; the picture has the alpha in the top byte,
            // so the bytes are put back in that order.
            const uint32_t back =
                static_cast<uint32_t>(static_cast<unsigned char>(raw[o + 3])) << 24 |
                static_cast<uint32_t>(static_cast<unsigned char>(raw[o])) << 16 |
                static_cast<uint32_t>(static_cast<unsigned char>(raw[o + 1])) << 8 |
                static_cast<unsigned char>(raw[o + 2]);
            ASSERT_EQ(back, p) << x << "," << y;
        }
    }
}

TEST(png, deflated_image_data_inflates_to_the_filtered_rows_and_is_small) {
    // The 64-pixel icon: 16,448 bytes of rows, a few hundred deflated.
    icon_picture p = picture_of_size(64);
    ASSERT_EQ(p.size, 64);
    const std::string stored = png_encode(64, 64, p.argb, zlib_stored);
    const std::string deflated = png_encode(64, 64, p.argb);
    EXPECT_LT(deflated.size() * 8, stored.size()) << deflated.size() << " of " << stored.size();
    // Same header chunk; the image data inflates to the stored blocks' bytes.
    EXPECT_EQ(deflated.substr(0, 33), stored.substr(0, 33));
    // The signature's 8 bytes and the header chunk's 12 + 13 make 33, where the image chunk's
    // length stands. Its type follows at 37 and its data at 41.
    const uint32_t length = be32(deflated, 33);
    ASSERT_EQ(deflated.compare(37, 4, "IDAT"), 0);
    std::string raw(64 * (1 + 4 * 64), '\0');
    // Goes in as the room available and comes out as the number of bytes written, so the check
    // below also catches data that is too short.
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                         reinterpret_cast<const Bytef*>(deflated.data() + 41), length),
              Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    for (int y = 0; y < 64; ++y) {
        ASSERT_EQ(raw[static_cast<size_t>(y) * (1 + 4 * 64)], 0) << "filter of row " << y;
        for (int x = 0; x < 64; ++x) {
            const size_t o = static_cast<size_t>(y * (1 + 4 * 64) + 1 + 4 * x);
            const uint32_t back =
                static_cast<uint32_t>(static_cast<unsigned char>(raw[o + 3])) << 24 |
                static_cast<uint32_t>(static_cast<unsigned char>(raw[o])) << 16 |
                static_cast<uint32_t>(static_cast<unsigned char>(raw[o + 1])) << 8 |
                static_cast<unsigned char>(raw[o + 2]);
            ASSERT_EQ(back, p.at(x, y)) << x << "," << y;
        }
    }
}

TEST(png, known_checksums) {
    const unsigned char text[] = "123456789";
    // The length of 9 leaves out the string's closing zero byte.
    EXPECT_EQ(png_crc32(text, 9), 0xCBF43926u);
    EXPECT_EQ(zlib_adler32(text, 9), 0x091E01DEu);
}

} // namespace
