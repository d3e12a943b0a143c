// Images held as OpenGL textures, kept in a handle_list.
//
// The handle_list and the record layout are plain memory; everything that
// issues a GL call lives in the window layer (window/gl_hardware_images.h)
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
    uint32_t texture;     // GL texture name; 0 = not uploaded yet
    uint32_t framebuffer; // framebuffer object when used as a drawing target; 0 = none
    uint32_t* pixel_copy; // 0xAARRGGBB rows from the top, waiting for upload; none once uploaded
    int32_t
        filter_state[2]; // [0] magnification, [1] minification: 0 nearest, 1 linear, -1 forgotten
    int32_t wrap_state;  // 0 clamp to edge, 1 repeat, -1 forgotten
    int32_t mipmapped;   // built with gluBuild2DMipmaps
};

// The handle list start-up creates: the hardware images.
struct display_lists_record {
    handle_list* hardware_images = nullptr;
};
extern display_lists_record display_lists;

// Creates the list (start-up, before the threads).
void init_handle_lists();
