// The icon: drawn from the built-in glyphs in VGA colours, each size filled
// exactly, the window's table the same pictures, and PNG files any reader
// takes.
#include "icon_picture.h"
#include "png_writer.h"
#include "screen/fonts.h"
#include "window/window_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

namespace {

icon_picture picture_of_size(int size) {
    for (const icon_layout& l : icon_layouts())
        if (l.size == size) return draw_icon(l, builtin_glyphs_8x16, builtin_vga_palette);
    return {};
}

TEST(icon, every_size_fills_its_square) {
    int previous = 0;
    for (const icon_layout& l : icon_layouts()) {
        icon_picture p = draw_icon(l, builtin_glyphs_8x16, builtin_vga_palette);
        ASSERT_EQ(p.size, l.size);
        ASSERT_EQ(p.argb.size(), static_cast<size_t>(l.size) * l.size);
        EXPECT_GT(l.size, previous) << "smallest first";
        previous = l.size;
        for (uint32_t px : p.argb) ASSERT_EQ(px >> 24, 0xFFu) << "opaque";
    }
    EXPECT_EQ(previous, 256);
}

TEST(icon, a_cell_is_its_glyph_in_its_text_colours) {
    // The 64-pixel icon: row 1, column 4 is '+' in bright cyan on blue.
    icon_picture p = picture_of_size(64);
    ASSERT_EQ(p.size, 64);
    const uint32_t cyan = 0xFF000000u | builtin_vga_palette[11], blue = 0xFF000000u | 0x0000AA;
    int lit = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool on = builtin_glyphs_8x16['+' * 128 + y * 8 + x] != 0;
            lit += on;
            EXPECT_EQ(p.at(4 * 8 + x, 16 + y), on ? cyan : blue) << x << "," << y;
        }
    EXPECT_GT(lit, 0);
}

TEST(icon, large_sizes_are_the_64_pixel_picture_enlarged) {
    icon_picture small = picture_of_size(64);
    for (int size : {128, 256}) {
        icon_picture big = picture_of_size(size);
        ASSERT_EQ(big.size, size);
        const int f = size / 64;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ(big.at(x, y), small.at(x / f, y / f)) << size << ": " << x << "," << y;
    }
}

TEST(icon, a_layout_that_does_not_fill_its_size_draws_nothing) {
    EXPECT_EQ(draw_icon({32, 1, 1, {"abc", "abcd"}, {"ddd", "dddd"}}, builtin_glyphs_8x16,
                        builtin_vga_palette)
                  .size,
              0);
    EXPECT_EQ(draw_icon({16, 1, 1, {"ab"}, {"d"}}, builtin_glyphs_8x16, builtin_vga_palette).size,
              0);
}

TEST(icon, the_window_offers_the_pictures_up_to_128_pixels) {
    ASSERT_EQ(window_icon_count, 5);
    const int sizes[] = {16, 32, 48, 64, 128};
    for (int i = 0; i < window_icon_count; ++i) {
        ASSERT_EQ(window_icons[i].size, sizes[i]);
        icon_picture p = picture_of_size(sizes[i]);
        EXPECT_EQ(std::memcmp(window_icons[i].argb, p.argb.data(), p.argb.size() * 4), 0)
            << sizes[i];
    }
}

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
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<uint32_t>(i * 2654435761u);
    const std::string png = png_encode(w, h, argb, zlib_stored);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

    std::string idat;
    std::vector<std::string> types;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        types.push_back(type);
        const auto* body = reinterpret_cast<const unsigned char*>(png.data() + at + 4);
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
    EXPECT_EQ(
        (static_cast<unsigned char>(idat[0]) * 256 + static_cast<unsigned char>(idat[1])) % 31, 0);
    std::string raw;
    size_t at = 2;
    for (bool last = false; !last;) {
        ASSERT_LT(at + 5, idat.size());
        last = idat[at] & 1;
        const size_t n = static_cast<unsigned char>(idat[at + 1]) |
                         static_cast<unsigned char>(idat[at + 2]) << 8;
        EXPECT_EQ(static_cast<unsigned char>(idat[at + 3]), (~n) & 0xFF);
        raw += idat.substr(at + 5, n);
        at += 5 + n;
    }
    EXPECT_EQ(be32(idat, at),
              zlib_adler32(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    ASSERT_EQ(raw.size(), static_cast<size_t>(h) * (1 + 4 * w));
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(raw[static_cast<size_t>(y) * (1 + 4 * w)], 0) << "filter of row " << y;
        for (int x = 0; x < w; ++x) {
            const size_t o = static_cast<size_t>(y) * (1 + 4 * w) + 1 + 4 * x;
            const uint32_t p = argb[static_cast<size_t>(y) * w + x];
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
    const uint32_t length = be32(deflated, 33);
    ASSERT_EQ(deflated.compare(37, 4, "IDAT"), 0);
    std::string raw(64 * (1 + 4 * 64), '\0');
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                         reinterpret_cast<const Bytef*>(deflated.data() + 41), length),
              Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    for (int y = 0; y < 64; ++y) {
        ASSERT_EQ(raw[static_cast<size_t>(y) * (1 + 4 * 64)], 0) << "filter of row " << y;
        for (int x = 0; x < 64; ++x) {
            const size_t o = static_cast<size_t>(y) * (1 + 4 * 64) + 1 + 4 * x;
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
    EXPECT_EQ(png_crc32(text, 9), 0xCBF43926u);
    EXPECT_EQ(zlib_adler32(text, 9), 0x091E01DEu);
}

} // namespace
