// Hardware images as OpenGL textures and the cached GL state switches every
// drawing goes through. Main thread only, with the window's GL context
// current.
#pragma once

#include "window/hardware_images.h"
#include "window/present.h"

#include <atomic>
#include <cstdint>

// 1 when the driver reports GL_EXT_framebuffer_object (set by
// load_gl_extensions).
extern std::atomic<int32_t> framebuffer_objects_supported;

// Looks up the GL extensions the hardware images use (GLEW), once; an alert
// when that fails. Called when the first frame is on the screen, and before
// any use of an extension should a hardware image come first. Defined with
// the window (window.cpp), which owns the GL context.
void load_gl_extensions();
// Whether load_gl_extensions has run (it never runs again); looks nothing up.
bool gl_extensions_looked_up();

// flags bit 0: make no GL call now (any thread); bit 1 with bit 0: keep a copy
// of the pixels instead of taking ownership. Flags 0 upload at once (main thread).
int32_t new_hardware_img(int32_t width, int32_t height, uint32_t* pixels, int32_t flags);
// Puts new pixels of the same size into an uploaded image's texture in
// place, keeping its texture name and parameters. False (nothing done) when
// the image is missing, not uploaded yet, mipmapped or of another size.
bool replace_hardware_img_pixels(int32_t handle, int32_t width, int32_t height,
                                 const uint32_t* pixels);
// The same for pixel rows first_row to first_row + row_count - 1 of the
// pixels alone (the rest of the texture keeps what it holds).
bool replace_hardware_img_rows(int32_t handle, int32_t width, int32_t height,
                               const uint32_t* pixels, int32_t first_row, int32_t row_count);
void upload_hardware_img(int32_t handle);
void free_hardware_img(int32_t handle);
// One drawing of an image (or part of it) into the window or another image.
struct hardware_draw {
    // In frame pixels when the target is the window; inclusive.
    present_rect destination{};
    int32_t image = 0;
    int32_t target = 0; // 0 or negative: the window
    // Source pixels, inclusive; a range running the other way than its
    // destination mirrors.
    present_rect source{};
    int32_t blend = 0;  // see set_blending
    int32_t smooth = 0; // linear filtering both ways
};
void draw_hardware_img(const hardware_draw& d);

void set_render_target(int32_t target); // 0 window, a handle, -1 forget
void set_render_mode(int32_t mode);     // 0 forget, 1 2D
void bind_hardware_img(int32_t handle); // -1 forget
// Blending: 0 off, 1 alpha, blend_inverting: the destination inverted
// wherever a white source is drawn; -1 forget.
constexpr int32_t blend_inverting = 2;
void set_blending(int32_t b);
// The scissor test: on, limited to window pixels (x, y)-(x + w - 1, y + h - 1)
// counted from the top-left corner; off with w = 0; -1 as x forgets.
void set_scissor(int32_t x, int32_t y, int32_t w, int32_t h);
void set_filtering(int32_t minification, int32_t magnification);
void set_wrapping(int32_t w);
// The window size the 2D set-up uses: present_frame's copy at each redraw.
void set_gl_window_size(int32_t width, int32_t height);
