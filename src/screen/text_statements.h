// Statements that change the write page's colours, cursor, print region and
// text size, clear it, and tell where the next output starts. Program thread.
// Every failed check is error 5 and changes nothing.
#pragma once

#include <cstdint>

namespace colour_given {
constexpr uint32_t foreground = 1, background = 2, third = 4;
}
namespace locate_given {
constexpr uint32_t row = 1, column = 2, shown = 4, start_line = 8, end_line = 16;
}
namespace clear_given {
constexpr uint32_t method = 1, colour = 2;
}
namespace text_size_given {
constexpr uint32_t columns = 1, rows = 2;
}

// given non-zero: both rows supplied.
void set_print_region(int32_t top, int32_t bottom, int32_t given);
void clear_screen(int32_t method, uint32_t colour, uint32_t given);

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
void set_colour(int32_t foreground, int32_t background, int32_t third, uint32_t given);
void locate_cursor(int32_t row, int32_t column, int32_t shown, int32_t start_line, int32_t end_line,
                   uint32_t given);
// device 0 is the screen, 2 the printer.
void set_text_size(int32_t device, int32_t columns, int32_t rows, uint32_t given);
// Where the next text output starts (an owed line feed counted).
int32_t get_cursor_row();
int32_t get_cursor_col();
// ---- end of the surface the dialogue does not call -----------------------
