// A start-up text screen for tests: 80 x 25, page 0 writing, reading and
// showing, and two 32-bit images in slots 10 and 11, so that the first image
// a test makes is -12; helpers to print into it and read rows, attributes and
// the cursor back.
#pragma once

#include "base/conventional_memory.h"
#include "base/statement_frame.h"
#include "platform/fake_platform.h"
#include "screen/fonts.h"
#include "screen/image_ops.h"
#include "screen/screen.h"
#include "screen/startup_screen.h"
#include "screen/text_output.h"
#include "screen/text_statements.h"
#include "strings/string_store.h"

#include <gtest/gtest.h>

#include <string>

class screen_test : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = &install_fake_platform();
        fake->real_sleep = false;
        reset_statement_frame();
        build_startup_screen();
        new_image(16, 16, 32, 1);
        new_image(32, 32, 32, 1);
    }
    void TearDown() override { statement_frame.error_code.store(0); }

    static string_descriptor text_of(const std::string& s) {
        string_descriptor d{};
        d.text = reinterpret_cast<uint8_t*>(const_cast<char*>(s.data()));
        d.length = static_cast<int32_t>(s.size());
        return d;
    }
    // The dialogue's print statement: make_fit, the text, the line end.
    void print_line(const std::string& s) {
        string_descriptor d = text_of(s);
        make_fit(&d);
        print_text(&d, 0);
        string_descriptor empty = text_of("");
        print_text(&empty, 1);
    }
    void print(const std::string& s, int finish_line = 0) {
        string_descriptor d = text_of(s);
        print_text(&d, finish_line);
    }
    void locate(int row, int col) {
        locate_cursor(row, col, 0, 0, 0, locate_given::row | locate_given::column);
    }

    image_record* page() const { return write_page_record(); }
    // Row r of the write page, trailing spaces removed.
    std::string row(int r) const {
        std::string s;
        for (int c = 1; c <= page()->width; ++c)
            s += static_cast<char>(read_cell_at(page(), r, c) & 0xFF);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    uint8_t attribute(int r, int c) const {
        return static_cast<uint8_t>(read_cell_at(page(), r, c) >> 8);
    }
    char character(int r, int c) const { return static_cast<char>(read_cell_at(page(), r, c)); }
    int cursor_row() const { return page()->cursor_row.load(); }
    int cursor_col() const { return page()->cursor_col.load(); }
    int held() const { return page()->cursor_held.load(); }
    int32_t error() const { return statement_frame.error_code.load(); }
    void clear_error() { statement_frame.error_code.store(0); }

    fake_platform* fake = nullptr;
};
