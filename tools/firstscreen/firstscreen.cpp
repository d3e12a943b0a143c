// Build-time generator of the web page's first screen.
//
// Runs the calculator's own start-up and dialogue, with no keys, until the
// dialogue first waits for a key; then produces one frame of the screen, as
// the runtime's frame production draws it, and writes
//   - the frame as a JavaScript object (a JSON text) for the page, which
//     draws it while it is read, long before the program's threads run:
//     { "width", "height", "cellWidth", "cellHeight", "palette": [0xRRGGBB..],
//       "fill": the background's palette index: the colour of the commonest
//               tile of one colour, whose cells the page leaves to a fill,
//       "tiles": the distinct cell pictures, cellWidth x cellHeight pixels
//                each, rows from the top, one character a pixel: its palette
//                index as a digit of 0-9, a-z, A-Z,
//       "cells": every other cell's number (rows from the top) and tile
//                index, in order: [cell, tile, cell, tile, ...] }
//     The cursor is drawn lit.
//   - a C++ source with the screen's cells (attribute * 256 + character)
//     and the cell of a cleared screen, for the page's front end, which
//     keeps the page's picture until the program's screen is that screen
//     (web/first_screen.h).
//
// Usage: firstscreen OUTPUT.json OUTPUT.cpp
// Fails (exit 1) when the dialogue does not reach its first key wait within
// 20 s, the frame holds no text, or a file cannot be written.

#include "dialogue/dialogue.h"
#include "frames/frames.h"
#include "platform/front_end.h"
#include "platform/platform.h"
#include "runtime/startup.h"
#include "screen/screen.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// 1 once the dialogue's program thread waits for a key, and stays there.
std::atomic<int> parked{0};
std::thread::id program_thread;

// The services of a process with no window, no keys and no files: the
// program thread, once it waits for a key, waits for good.
class start_only_platform final : public platform_services, public front_end {
  public:
    void start_thread(void (*body)()) override { std::thread(body).detach(); }
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int64_t monotonic_ms() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now() - start_).count();
    }
    bool show_box(const char* title, const char* text, box_buttons, box_answer*) override {
        std::fprintf(stderr, "firstscreen: the start showed a box: %s: %s\n", title, text);
        std::_Exit(1);
    }
    void wait_on_word(const std::atomic<uint32_t>& word, uint32_t seen, int timeout_ms) override {
        if (std::this_thread::get_id() == program_thread) {
            parked.store(1, std::memory_order_release);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (word.load(std::memory_order_acquire) == seen) sleep_ms(timeout_ms);
    }
    std::string executable_path() override { return {}; }
    int change_directory(const char*) override { return 0; }
    [[noreturn]] void exit_process(int code) override {
        std::fprintf(stderr, "firstscreen: the start ended the program (code %d)\n", code);
        std::_Exit(1);
    }
    void wake() override {}
    key_state_reading read_key_state() override { return {}; }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The characters a palette index is written as in the page's tiles: one a
// pixel, none that a JSON string must escape.
constexpr char index_digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t most_colours = sizeof index_digits - 1;

bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.json OUTPUT.cpp\n", argv[0]);
        return 1;
    }
    static start_only_platform services;
    install_platform(&services);
    install_front_end(&services);
    platform_set_main_thread();
    runtime_static_init();
    // The page's program has no command line either.
    startup_prepare(0, nullptr);
    const uint16_t blank = read_cell_at(display_page_record(), 1, 1);
    // The cursor in its lit phase.
    static const std::atomic<uint32_t> lit_phase{8};
    bind_frame_counter(&lit_phase);

    std::thread dialogue([] {
        program_thread = std::this_thread::get_id();
        run_dialogue();
    });
    dialogue.detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!parked.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "firstscreen: the dialogue never waited for a key\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    produce_frame();
    bool is_new = false;
    const int index = take_frame_for_presentation(&is_new);
    if (index < 0) {
        std::fprintf(stderr, "firstscreen: no frame was produced\n");
        return 1;
    }
    const display_frame& frame = frame_production.frame_pool[index];
    const text_frame_cells& text = frame.text;
    const int32_t w = frame.frame_width, h = frame.frame_height;
    if (!text.valid || !frame.pixels || text.columns <= 0 || text.rows <= 0 ||
        w % text.columns != 0 || h != text.rows * text.cell_height) {
        std::fprintf(stderr, "firstscreen: the first frame holds no text screen\n");
        return 1;
    }
    const int32_t cw = w / text.columns, ch = text.cell_height;

    std::vector<uint32_t> palette;
    std::map<uint32_t, uint8_t> colour_index;
    std::unordered_map<std::string, int32_t> tile_index;
    std::vector<uint8_t> tiles;
    std::string cells_of_tiles;
    std::vector<int32_t> cell_tiles;
    for (int32_t row = 0; row < text.rows; ++row) {
        for (int32_t col = 0; col < text.columns; ++col) {
            std::string tile;
            for (int32_t y = 0; y < ch; ++y) {
                for (int32_t x = 0; x < cw; ++x) {
                    const uint32_t p =
                        frame.pixels[static_cast<size_t>(row * ch + y) * static_cast<size_t>(w) +
                                     static_cast<size_t>(col * cw + x)] &
                        0xFFFFFFu;
                    auto found = colour_index.find(p);
                    if (found == colour_index.end()) {
                        if (palette.size() == most_colours) {
                            std::fprintf(stderr, "firstscreen: more than %zu colours\n",
                                         most_colours);
                            return 1;
                        }
                        found = colour_index.emplace(p, static_cast<uint8_t>(palette.size())).first;
                        palette.push_back(p);
                    }
                    tile.push_back(static_cast<char>(found->second));
                }
            }
            auto [at, added] = tile_index.emplace(tile, static_cast<int32_t>(tile_index.size()));
            if (added) tiles.insert(tiles.end(), tile.begin(), tile.end());
            cell_tiles.push_back(at->second);
        }
    }
    // The background: the colour of the most common tile of one colour,
    // which the page fills the screen with before it draws the other cells.
    std::vector<int32_t> uses(tile_index.size(), 0);
    for (int32_t t : cell_tiles) ++uses[static_cast<size_t>(t)];
    int32_t blank_tile = -1;
    const size_t tile_size = static_cast<size_t>(cw * ch);
    for (size_t t = 0; t < uses.size(); ++t) {
        const uint8_t* p = tiles.data() + t * tile_size;
        bool solid = true;
        for (size_t i = 1; i < tile_size && solid; ++i) solid = p[i] == p[0];
        if (solid && (blank_tile < 0 || uses[t] > uses[static_cast<size_t>(blank_tile)]))
            blank_tile = static_cast<int32_t>(t);
    }
    const int32_t fill = blank_tile < 0 ? 0 : tiles[static_cast<size_t>(blank_tile) * tile_size];
    // Only the cells that are not the background's, in order: each cell's
    // number and its tile.
    for (size_t cell = 0; cell < cell_tiles.size(); ++cell) {
        const int32_t t = cell_tiles[cell];
        if (t == blank_tile) continue;
        cells_of_tiles +=
            (cells_of_tiles.empty() ? "" : ",") + std::to_string(cell) + "," + std::to_string(t);
    }
    std::string tile_text;
    for (const uint8_t pixel : tiles) tile_text += index_digits[pixel];

    std::string json = "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                       ",\"cellWidth\":" + std::to_string(cw) +
                       ",\"cellHeight\":" + std::to_string(ch) + ",\"palette\":[";
    for (size_t i = 0; i < palette.size(); ++i) json += (i ? "," : "") + std::to_string(palette[i]);
    json += "],\"fill\":" + std::to_string(fill) + ",\"tiles\":\"" + tile_text + "\",\"cells\":[" +
            cells_of_tiles + "]}";

    std::string source =
        "// Generated at build time by tools/firstscreen from the program's own\n"
        "// start. Do not edit.\n"
        "#include \"web/first_screen.h\"\n\nnamespace {\nconst uint16_t cells[] = {";
    const int32_t count = text.columns * text.rows;
    for (int32_t i = 0; i < count; ++i)
        source += (i % 16 ? " " : "\n    ") + std::to_string(text.cells[i]) + ",";
    source += "\n};\n} // namespace\n\nconst expected_screen web_first_screen{cells, " +
              std::to_string(text.columns) + ", " + std::to_string(text.rows) + ", " +
              std::to_string(blank) + "};\n";

    if (!write_file(argv[1], json) || !write_file(argv[2], source)) {
        std::fprintf(stderr, "firstscreen: cannot write its files\n");
        return 1;
    }
    // The program thread waits for good: end without waiting for it.
    std::fflush(nullptr);
    std::_Exit(0);
}
