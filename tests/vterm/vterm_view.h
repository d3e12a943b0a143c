// A terminal emulator (libvterm) that the tests feed with what a program
// wrote to its terminal, and read back as cells, colours, cursor and modes.
#pragma once

#include <cstdint>
#include <string>

typedef struct VTerm VTerm;
typedef struct VTermScreen VTermScreen;

namespace vt {

// A cell's colour when the program left the terminal's default.
constexpr uint32_t default_colour = 0xFFFFFFFF;

class vterm_view {
  public:
    vterm_view(int rows, int columns);
    ~vterm_view();
    vterm_view(const vterm_view&) = delete;
    vterm_view& operator=(const vterm_view&) = delete;

    void feed(const std::string& bytes);
    void resize(int rows, int columns);
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // 1-based row and column. Text as UTF-8.
    std::string row_text(int row) const;
    std::string row_trimmed(int row) const;
    uint32_t code_point(int row, int column) const;
    uint32_t fg(int row, int column) const;
    uint32_t bg(int row, int column) const;
    int cursor_row() const;    // 1-based
    int cursor_column() const; // 1-based
    bool cursor_visible() const { return cursor_visible_; }
    bool alternate_screen() const { return alternate_; }
    int cursor_shape() const { return cursor_shape_; } // VTERM_PROP_CURSORSHAPE_*
    // Every row, numbered, for failure messages.
    std::string dump() const;
    // What the emulator answered (device attributes, mode reports), taken.
    std::string take_replies();

    // libvterm's callbacks.
    static int set_property(int prop, const void* value, void* self);
    static void output(const char* bytes, size_t length, void* self);

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, columns_;
    bool cursor_visible_ = true, alternate_ = false;
    int cursor_shape_ = 1;
    std::string replies_;
};

} // namespace vt
