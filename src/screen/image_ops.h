// Creating, copying, freeing and selecting images and screen pages, and
// changing fonts. An image argument is an image_handle (negative, minus the
// slot) or a page_number (0 and up). Program thread.
#pragma once

#include <cstdint>

// Result: handle of the copy; -1 when copying failed or the mode does not
// fit; 0 after an invalid handle. C linkage: the test-only fault program
// wraps it by that name (-Wl,--wrap).
extern "C" int32_t copy_image(int32_t source, int32_t mode, int32_t mode_given);
// Without a handle (given 0) the write page is freed.
void free_image(int32_t handle, int32_t given);
// Copies one buffer into another of the same shape.
void copy_page(int32_t source, int32_t destination);
void set_write_page(int32_t image);
// Minus the slot: usable as an image_handle for the same record.
int32_t get_write_page();
int32_t get_display_page();

// ---- Runtime surface the dialogue does not call --------------------------
// Kept for the programs the runtime is meant for, with its tests; the shipped
// program links none of it (scripts/reachability.sh lists what it leaves out).
// Result: image_handle; -1 when creation failed; 0 after an argument error.
int32_t new_image(int32_t width, int32_t height, int32_t mode, int32_t mode_given);
void set_read_page(int32_t image);
int32_t get_read_page();
// Target defaults to the write page when target_given is 0.
void set_font(int32_t font, int32_t target, int32_t target_given);
// ---- end of the surface the dialogue does not call -----------------------
