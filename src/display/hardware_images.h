// Images held as OpenGL textures, kept in a handle_list, and the cached GL
// state switches every drawing goes through.
//
// The handle_list and the record layout are plain memory (vorendil_frames);
// everything that issues a GL call lives in the gl_* files (vorendil_display)
// and runs on the main thread only. No GL type appears here.
#pragma once

#include <atomic>
#include <cstdint>

// A pool of fixed-size records addressed by handles 1, 2, 3, ... Records live
// in blocks that never move, so a record's address stays valid while its
// handle is in use. Each slot carries, after the record, a word holding the
// handle while in use and 0 while free.
//
// Any thread may call list_get at any time; list_add and list_remove may also
// come from two threads (writers are serialised among themselves).
struct handle_list;

handle_list* list_new(int32_t record_size);
// A zeroed record (a reused one, last freed first, or a fresh one) and its
// handle; 0 when no block could be allocated (after the alerts).
int32_t list_add(handle_list* list);
// -1 when the record was in use and is now free; 0 for a handle out of range
// or already free.
int32_t list_remove(handle_list* list, int32_t handle);
// The record of a handle in use; nullptr for 0, never-issued or freed handles.
void* list_get(handle_list* list, int32_t handle);
// Number of handles ever issued (the largest handle so far).
int32_t list_issued(const handle_list* list);
// Releases the list and every record (tests; the runtime's lists live for
// the whole process). No handle of it may be used afterwards.
void list_delete(handle_list* list);

// One image as a texture. Fields other threads could see are only touched on
// the main thread once the image exists, except pixel_copy, which belongs to
// the image from creation until the main thread uploads it.
struct hardware_image {
    int32_t hw_width;
    int32_t hw_height;
    uint32_t texture;       // GL texture name; 0 = not uploaded yet
    uint32_t framebuffer;   // framebuffer object when used as a drawing target; 0 = none
    uint32_t depth_texture; // depth texture for 3D drawing into the image; 0 = none
    int32_t extra_a;        // reserved for further image facilities; 0 at creation
    int32_t extra_b;
    uint32_t* pixel_copy; // 0xAARRGGBB rows from the top, waiting for upload; none once uploaded
    int32_t extra_c;      // reserved; 0, 1 and 1 at creation
    int32_t extra_d;
    int32_t extra_e;
    int32_t
        filter_state[2];  // [0] magnification, [1] minification: 0 nearest, 1 linear, -1 forgotten
    int32_t wrap_state;   // 0 clamp to edge, 1 repeat, -1 forgotten
    int32_t mipmapped;    // built with gluBuild2DMipmaps
    int32_t target_state; // drawing-target state of further facilities
};

// The five lists that start-up creates (file, stream and network handles of
// further facilities, the hardware images, the hardware drawing commands).
struct display_lists_record {
    handle_list* file_handles = nullptr;
    handle_list* stream_handles = nullptr;
    handle_list* network_handles = nullptr;
    handle_list* hardware_images = nullptr;
    handle_list* hardware_commands = nullptr;
};
extern display_lists_record display_lists;

// Start-up step 3: creates the five lists in their order.
void init_handle_lists();

// Start-up step 1: every GL state cache back to its start value (render
// mode 0, the rest forgotten). Makes no GL call.
void reset_gl_state_caches();

// --- GL side (gl_*.cpp, main thread only) ---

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
void set_render_mode(int32_t mode);     // 0 forget, 1 2D, 2 3D, 3 reset GL state
void bind_hardware_img(int32_t handle); // -1 forget
void set_blending(int32_t b);           // 0, 1; -1 forget
void set_depth_test(int32_t d);         // 0, 1, 2; -1 forget
void set_culling(int32_t c);            // 0, 1, 2; -1 forget
void set_filtering(int32_t minification, int32_t magnification);
void set_wrapping(int32_t w);
// The window size the 2D set-up uses: present_frame's copy at each redraw.
void set_gl_window_size(int32_t width, int32_t height);
