// Build-time generator of the program's icon.
//
// Draws every icon size from the built-in glyph table and VGA palette (see
// icon_picture.h) and writes
//   - a C++ source with the sizes the window offers its window manager
//     (declared in the window layer's window_icon.h), and
//   - one PNG per size, as DIR/NxN/apps/vorendil.png, the layout of the
//     hicolor icon theme.
//
// Usage: icongen OUTPUT.cpp DIR
// Fails (exit 1) when a layout does not fit its size or a file cannot be written.

#include "icon_picture.h"
#include "png_writer.h"

#include "screen/fonts.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The window manager gets every size up to 128 pixels: 256 would quadruple
// the property for a picture no panel shows.
constexpr int largest_window_icon = 128;

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp DIR\n", argv[0]);
        return 1;
    }
    std::string source =
        "// Generated at build time by tools/icongen from the built-in glyphs and\n"
        "// VGA colours. Do not edit.\n"
        "#include \"window/window_icon.h\"\n\nnamespace {\n";
    std::string table;
    int count = 0;
    for (const icon_layout& layout : icon_layouts()) {
        icon_picture picture =
            draw_icon(layout, builtin_glyphs_8x8, builtin_glyphs_8x16, builtin_vga_palette);
        if (picture.size != layout.size) {
            std::fprintf(stderr, "icongen: the %d-pixel layout does not fit its size\n",
                         layout.size);
            return 1;
        }
        const std::string name = std::to_string(picture.size) + "x" + std::to_string(picture.size);
        if (!write_file(std::filesystem::path(argv[2]) / name / "apps" / "vorendil.png",
                        png_encode(picture.size, picture.size, picture.argb))) {
            std::fprintf(stderr, "icongen: cannot write the %s PNG\n", name.c_str());
            return 1;
        }
        if (picture.size > largest_window_icon) continue;
        source += "const uint32_t icon_" + name + "[] = {";
        for (size_t i = 0; i < picture.argb.size(); ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X,", static_cast<unsigned>(picture.argb[i]));
            source += (i % 8 == 0 ? "\n    " : " ");
            source += hex;
        }
        source += "\n};\n";
        table += "    {" + std::to_string(picture.size) + ", icon_" + name + "},\n";
        ++count;
    }
    source += "} // namespace\n\nconst window_icon window_icons[] = {\n" + table + "};\n";
    source += "const int window_icon_count = " + std::to_string(count) + ";\n";
    if (!write_file(argv[1], source)) {
        std::fprintf(stderr, "icongen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
