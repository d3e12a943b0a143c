/*
 * Feeds a program's output to libvterm and answers questions about the screen that results. While
 * bytes are written, libvterm calls back with changed properties and with its own replies, and
 * these are kept in the object; characters, colours and the cursor's place are read from libvterm
 * when asked. Rows and columns count from 1 here and from 0 there. libvterm holds the object's
 * address from construction on, so the object has to stay where it is.
 */
#include "vterm_view.h"

#include <vterm.h>

#include <cstdio>

namespace vt {

namespace {

// For example, 0x2591 is cut into 2, 0x16 and 0x11 and gives the bytes E2 96 91.
void utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// The header only forward-declares two libvterm types, so set_property takes an int and void
// pointers; this function has the exact type libvterm wants and passes the call on.
struct property_hook {
    static int call(VTermProp prop, VTermValue* val, void* user) {
        return vterm_view::set_property(static_cast<int>(prop), val, user);
    }
};

int vterm_view::set_property(int prop, const void* value, void* self) {
    auto* v = static_cast<vterm_view*>(self);
    const auto* val = static_cast<const VTermValue*>(value);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: v->cursor_visible_ = val->boolean; break;
    case VTERM_PROP_ALTSCREEN: v->alternate_ = val->boolean; break;
    case VTERM_PROP_CURSORSHAPE: v->cursor_shape_ = val->number; break;
    default: break;
    }
    return 1;
}

void vterm_view::output(const char* bytes, size_t length, void* self) {
    static_cast<vterm_view*>(self)->replies_.append(bytes, length);
}

vterm_view::vterm_view(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer, so the table has to outlive the constructor. All views can share
    // it, as the object itself goes along as user data.
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = property_hook::call;
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_output_set_callback(vt_, output, this);
    // Comes last, so that the properties it reports reach the callbacks set above.
    vterm_screen_reset(screen_, 1);
}

vterm_view::~vterm_view() {
    vterm_free(vt_);
}

void vterm_view::feed(const std::string& bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

void vterm_view::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
}

uint32_t vterm_view::code_point(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // A cell never written holds 0 and reads as a blank. Only the first code point is returned,
    // without combining marks.
    return cell.chars[0] ? cell.chars[0] : ' ';
}

std::string vterm_view::row_text(int row) const {
    std::string out;
    for (int c = 1; c <= columns_; ++c) utf8(out, code_point(row, c));
    return out;
}

std::string vterm_view::row_trimmed(int row) const {
    std::string t = row_text(row);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

namespace {
uint32_t colour_of(VTermScreen* screen, VTermColor c, bool background) {
    // Has to come before the conversion, which makes the colour plain RGB and loses the default
    // mark. The value returned has its top byte set, so it differs from white, 0x00FFFFFF.
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c))
        return default_colour;
    vterm_screen_convert_color_to_rgb(screen, &c);
    return static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 |
           c.rgb.blue;
}
} // namespace

uint32_t vterm_view::fg(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return colour_of(screen_, cell.fg, false);
}

uint32_t vterm_view::bg(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return colour_of(screen_, cell.bg, true);
}

int vterm_view::cursor_row() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row + 1;
}

int vterm_view::cursor_column() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col + 1;
}

std::string vterm_view::dump() const {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d|", r);
        out += number + row_trimmed(r) + "\n";
    }
    return out;
}

std::string vterm_view::take_replies() {
    std::string r;
    // Leaves the store empty, so each reply is handed out once.
    r.swap(replies_);
    return r;
}

} // namespace vt
