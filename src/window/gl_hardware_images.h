// Hardware images as OpenGL textures and the cached GL state switches every
// drawing goes through. Main thread only, with the window's GL context
// current.
#pragma once

#include "window/hardware_images.h"

#include <atomic>
#include <cstdint>

// 1 when the driver reports GL_EXT_framebuffer_object (set by run_window).
extern std::atomic<int32_t> framebuffer_objects_supported;

// flags bit 0: make no GL call now (any thread); bit 1 with bit 0: keep a copy
// of the pixels instead of taking ownership. Flags 0 upload at once (main thread).
int32_t new_hardware_img(int32_t width, int32_t height, uint32_t* pixels, int32_t flags);
// Puts new pixels of the same size into an uploaded image's texture in
// place, keeping its texture name and parameters. False (nothing done) when
// the image is missing, not uploaded yet, mipmapped or of another size.
bool replace_hardware_img_pixels(int32_t handle, int32_t width, int32_t height,
                                 const uint32_t* pixels);
void upload_hardware_img(int32_t handle);
void free_hardware_img(int32_t handle);
// Destination in frame pixels when the target is the window (0 or negative).
// A source range running the other way than its destination mirrors.
void draw_hardware_img(int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, int32_t image,
                       int32_t target, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                       int32_t blend, int32_t smooth);

void set_render_target(int32_t target); // 0 window, a handle, -1 forget
void set_render_mode(int32_t mode);     // 0 forget, 1 2D
void bind_hardware_img(int32_t handle); // -1 forget
// Blending: 0 off, 1 alpha, blend_inverting: the destination inverted
// wherever a white source is drawn; -1 forget.
constexpr int32_t blend_inverting = 2;
void set_blending(int32_t b);
void set_filtering(int32_t minification, int32_t magnification);
void set_wrapping(int32_t w);
// The window size the 2D set-up uses: present_frame's copy at each redraw.
void set_gl_window_size(int32_t width, int32_t height);
