// Presentation: the newest frame uploaded once into a texture, drawn as one
// quad and swapped; the window held at the frame's size; full-screen
// requests applied. Everything here runs on the main thread.
#include "window/gl_present.h"
#include "window/gl_hardware_images.h"
#include "window/mouse_selection.h"
#include "window/present.h"
#include "window/window_x11.h"

#include "frames/frames.h"

#include "base/statement_frame.h"
#include "platform/platform.h"

#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What presentation keeps to draw only what changed (main thread only).
struct band_presentation_record {
    // The picture the frame's texture holds.
    presented_picture texture_picture;
    // The back buffer holds what the window shows: true after a present by
    // sub-buffer copy, which leaves the back buffer as it was; false after a
    // swap, after which its contents are undefined.
    bool back_buffer_current = false;
    // glXCopySubBufferMESA: -1 not looked up yet, 0 not offered (or hidden
    // by VORENDIL_NO_COPY_SUB_BUFFER), 1 offered.
    int copy_offered = -1;
    void (*copy_sub_buffer)(Display*, GLXDrawable, int, int, int, int) = nullptr;
};
band_presentation_record band_state;

bool copy_sub_buffer_offered() {
    auto& b = band_state;
    if (b.copy_offered >= 0) return b.copy_offered == 1;
    b.copy_offered = 0;
    const char* hidden = std::getenv("VORENDIL_NO_COPY_SUB_BUFFER");
    if (hidden && *hidden && std::strcmp(hidden, "0") != 0) return false;
    Display* dpy = glXGetCurrentDisplay();
    if (!dpy) return false;
    const char* extensions = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer")) return false;
    b.copy_sub_buffer = reinterpret_cast<void (*)(Display*, GLXDrawable, int, int, int, int)>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    b.copy_offered = b.copy_sub_buffer ? 1 : 0;
    return b.copy_offered == 1;
}

// A run of frame pixel rows, first to first + count - 1.
struct pixel_band {
    int32_t first, count;
};

// The pixel rows of the marked text rows, as runs.
std::vector<pixel_band> bands_of(const changed_rows& rows, const display_frame& frame) {
    std::vector<pixel_band> out;
    const int32_t fh = frame.frame_height;
    const int32_t cell = frame.text.cell_height > 0 ? frame.text.cell_height : fh;
    const int32_t text_rows = frame.text.valid ? frame.text.rows : 1;
    for (int32_t row = 0; row < text_rows; ++row) {
        if (!rows.marked(row)) continue;
        int32_t first = row * cell, last = (row + 1) * cell;
        if (last > fh) last = fh;
        if (first >= last) continue;
        if (!out.empty() && out.back().first + out.back().count == first)
            out.back().count += last - first;
        else
            out.push_back({first, last - first});
    }
    return out;
}

// Puts a new frame into the texture, by the rows that differ from the
// picture it holds; a frame of another size gets a texture of its own.
// The rows the texture changed in (every row for a new texture).
changed_rows update_frame_texture(const display_frame& frame) {
    auto& ps = presentation;
    const int32_t fw = frame.frame_width, fh = frame.frame_height;
    changed_rows rows;
    rows_to_present(&band_state.texture_picture, frame, &rows);
    if (ps.software_screen_hardware_frame) {
        bool in_place = true;
        if (!frame.text.valid)
            in_place = replace_hardware_img_pixels(ps.software_screen_hardware_frame, fw, fh,
                                                   frame.pixels);
        else
            for (const pixel_band& b : bands_of(rows, frame))
                in_place =
                    in_place && replace_hardware_img_rows(ps.software_screen_hardware_frame, fw, fh,
                                                          frame.pixels, b.first, b.count);
        if (in_place) return rows;
        free_hardware_img(ps.software_screen_hardware_frame);
        ps.software_screen_hardware_frame = 0;
    }
    ps.software_screen_hardware_frame = new_hardware_img(fw, fh, frame.pixels, 0);
    rows.mark_all();
    return rows;
}

void draw_software_screen(const display_frame& frame) {
    auto& ps = presentation;
    int32_t fw = frame.frame_width, fh = frame.frame_height;
    int32_t handle = ps.software_screen_hardware_frame;
    if (handle == 0) {
        show_alert("Invalid software_screen_hardware_frame!!");
        return;
    }
    auto* img = static_cast<hardware_image*>(list_get(display_lists.hardware_images, handle));
    if (!img) {
        show_alert("Invalid software_screen_hardware_frame!");
        return;
    }
    // The frame is the bottom layer: drawn without blending.
    draw_hardware_img({.destination = {0, 0, fw - 1, fh - 1},
                       .image = handle,
                       .source = {0, 0, img->hw_width - 1, img->hw_height - 1},
                       .smooth = ps.geometry.smooth});
}

void draw_bars(int32_t fw, int32_t fh) {
    auto& ps = presentation;
    const present_geometry& g = ps.geometry;
    if (g.bar_kind == 0) return;
    if (!ps.bar_image) {
        uint32_t black = 0;
        ps.bar_image = new_hardware_img(1, 1, &black, 0);
    }
    if (g.bar_kind == 1) {
        auto before = static_cast<int32_t>(std::lround(static_cast<float>(-g.x1) / g.scale_x - 1));
        auto after = static_cast<int32_t>(
            std::lround(static_cast<float>(ps.window_width - g.x1 - 1) / g.scale_x + 1));
        draw_hardware_img({.destination = {before, 0, -1, fh - 1}, .image = ps.bar_image});
        draw_hardware_img({.destination = {fw, 0, after, fh - 1}, .image = ps.bar_image});
    } else {
        auto before = static_cast<int32_t>(std::lround(static_cast<float>(-g.y1) / g.scale_y - 1));
        auto after = static_cast<int32_t>(
            std::lround(static_cast<float>(ps.window_height - g.y1 - 1) / g.scale_y + 1));
        draw_hardware_img({.destination = {0, before, fw - 1, -1}, .image = ps.bar_image});
        draw_hardware_img({.destination = {0, fh, fw - 1, after}, .image = ps.bar_image});
    }
}

// The selected cells drawn inverted over the frame (in presentation only).
void draw_selection(const display_frame& frame) {
    auto& ps = presentation;
    const text_selection_record& selection = shown_selection();
    if (!selection.shown) return;
    shown_text text = text_of_frame(frame);
    if (!text.cells) return;
    if (!ps.overlay_image) {
        uint32_t white = 0xFFFFFFFF;
        ps.overlay_image = new_hardware_img(1, 1, &white, 0);
    }
    for (const frame_rect& r : span_frame_rects(selection.span, text))
        draw_hardware_img({.destination = {r.x1, r.y1, r.x2, r.y2},
                           .image = ps.overlay_image,
                           .blend = blend_inverting});
}

// A window of another size than the frame (times the window scale) is
// asked back to it.
void keep_window_size(int32_t fw, int32_t fh) {
    auto& ps = presentation;
    bool size_changed = fw != ps.last_frame_width || fh != ps.last_frame_height;
    ps.frame_aspect = static_cast<float>(fw) / static_cast<float>(fh);
    ps.last_frame_width = fw, ps.last_frame_height = fh;
    if (ps.resize_mode != 0) return; // a scaled window keeps the size it was given
    if (ps.manager_full_screen) return;
    fw *= ps.window_scale, fh *= ps.window_scale;
    if ((ps.window_width != fw || ps.window_height != fh) && (ps.resize_blocked || size_changed)) {
        // Asked once for each size the window is reported at: a window
        // manager that keeps the window at another size (tiled, maximised)
        // refuses every request alike, and the frame is shown fitted
        // meanwhile. A new size reported, or a new frame size, asks again.
        if (!size_changed && ps.asked_at_width == ps.window_width &&
            ps.asked_at_height == ps.window_height)
            return;
        ps.asked_at_width = ps.window_width, ps.asked_at_height = ps.window_height;
        window_hold_size(fw, fh);
        glutReshapeWindow(fw, fh);
        glutPostRedisplay();
        ps.reshape_pending = 1;
    }
}

// A pending full-screen request, once no size change is outstanding.
void apply_fullscreen_request(int32_t fw, int32_t fh) {
    auto& ps = presentation;
    int32_t request = fullscreen_state.fullscreen_request.load(std::memory_order_acquire);
    if (request == -1) return;
    // Without a window manager the switch moves and resizes the window
    // itself, which must not cross a size change still under way. A window
    // manager that keeps full-screen states takes the switch as a state
    // request whatever else is outstanding; waiting there for a size it may
    // never grant would leave Alt+Enter doing nothing.
    if (ps.reshape_pending && !window_full_screen_by_manager()) return;
    int32_t mode = fullscreen_state.fullscreen_mode.load(std::memory_order_relaxed);
    if (request == 0) {
        if (mode != 0) {
            fw *= ps.window_scale, fh *= ps.window_scale;
            window_hold_size(fw, fh);
            window_after_full_screen();
            glutReshapeWindow(fw, fh);
            glutPostRedisplay();
            ps.reshape_pending = 1;
        }
        fullscreen_state.fullscreen_mode.store(0, std::memory_order_release);
    } else {
        if (mode == 0) {
            ps.manager_full_screen = 0; // the program's own full screen from here on
            window_release_size();
            window_before_full_screen();
            glutFullScreen();
        }
        fullscreen_state.fullscreen_mode.store(request, std::memory_order_release);
    }
    fullscreen_state.fullscreen_request.store(-1, std::memory_order_release);
}

} // namespace

void window_reshaped(int width, int height) {
    auto& ps = presentation;
    ps.window_width = width, ps.window_height = height;
    ps.reshape_pending = 0;
    ps.asked_at_width = ps.asked_at_height = 0;
    ps.window_reshape_flag = 1;
    set_render_mode(0);
}

namespace {

bool paused() {
    return statement_frame.pause_flag.load(std::memory_order_acquire) != 0;
}

bool fullscreen_change_pending() {
    return fullscreen_state.fullscreen_request.load(std::memory_order_acquire) != -1;
}

} // namespace

void post_redisplay_if_wanted() {
    if (fullscreen_change_pending() || (presentation.swap_owed && !paused())) glutPostRedisplay();
}

void present_frame() {
    auto& ps = presentation;
    if (ps.busy) return;
    // Not from a nested call: the outer one is inside FreeGLUT.
    platform_main_thread_safe_point();
    ps.busy = 1;
    // Pause, Break and the server's exposures arrive there.
    window_poll_input();
    bool is_new = false;
    int index = take_frame_for_presentation(&is_new);
    if (index < 0) {
        ps.busy = 0;
        return;
    }
    const display_frame& frame = frame_production.frame_pool[index];
    ps.shown_frame = index;
    uint64_t latest = frame_production.latest_frame_order.load(std::memory_order_acquire);
    // Nothing new to show: no redraw, no swap. A production pass that found
    // nothing new is no reason to draw the same picture again.
    const bool exposed = window_take_exposure();
    if (!is_new && !exposed && !ps.window_reshape_flag && !ps.overlay_changed &&
        !fullscreen_change_pending() && !(ps.swap_owed && !paused())) {
        ps.busy = 0;
        return;
    }
    // A frame taken without its pixels (their memory was not there) is not
    // shown: the window keeps the picture it has.
    if (is_new && !frame.pixels_held) {
        ps.busy = 0;
        return;
    }
    // Everything that can change more than the frame's own rows draws and
    // swaps whole.
    const bool redraw_whole =
        exposed || ps.window_reshape_flag || ps.overlay_changed || ps.swap_owed;
    int32_t fw = frame.frame_width, fh = frame.frame_height;
    ps.window_reshape_flag = 0;
    ps.overlay_changed = 0;
    if (fullscreen_state.fullscreen_mode.load(std::memory_order_relaxed) == 0 &&
        fullscreen_state.fullscreen_request.load(std::memory_order_acquire) == -1)
        keep_window_size(fw, fh);
    apply_fullscreen_request(fw, fh);

    ps.geometry = compute_present_rect(
        {fw, fh, ps.window_width, ps.window_height, fullscreen_state.fullscreen_mode.load(),
         fullscreen_state.fullscreen_smooth.load(), ps.resize_mode, ps.window_scale});
    set_gl_window_size(ps.window_width, ps.window_height);

    // A new frame goes into the texture by the rows it changed; only when
    // nothing else asks for a whole redraw are only those rows drawn and
    // shown.
    changed_rows rows;
    rows.mark_all();
    bool had_texture = ps.software_screen_hardware_frame != 0;
    if (is_new) rows = update_frame_texture(frame);
    const present_geometry& g = ps.geometry;
    const bool one_to_one = g.x1 == 0 && g.y1 == 0 && g.x2 == fw - 1 && g.y2 == fh - 1 &&
                            g.scale_x == 1.0f && g.scale_y == 1.0f && !g.smooth &&
                            g.bar_kind == 0 && ps.window_width == fw && ps.window_height == fh &&
                            ps.window_scale == 1;
    const bool by_bands = is_new && had_texture && !rows.beyond && !redraw_whole && one_to_one &&
                          fullscreen_state.fullscreen_mode.load(std::memory_order_relaxed) == 0 &&
                          !fullscreen_change_pending() && !shown_selection().shown && !paused() &&
                          copy_sub_buffer_offered();
    set_render_target(0);
    if (by_bands) {
        const std::vector<pixel_band> bands = bands_of(rows, frame);
        if (bands.empty()) {
            // The same picture again (a phase change of a hidden cursor):
            // nothing to draw or show.
        } else if (!band_state.back_buffer_current) {
            // The back buffer is undefined since the last swap: it is drawn
            // whole once, and only the changed rows are shown.
            set_scissor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            draw_software_screen(frame);
        } else {
            for (const pixel_band& b : bands) {
                set_scissor(0, b.first, fw, b.count);
                const present_rect band = {0, b.first, fw - 1, b.first + b.count - 1};
                draw_hardware_img({.destination = band,
                                   .image = ps.software_screen_hardware_frame,
                                   .source = band});
            }
            set_scissor(0, 0, 0, 0);
        }
        Display* dpy = glXGetCurrentDisplay();
        const GLXDrawable drawable = glXGetCurrentDrawable();
        for (const pixel_band& b : bands)
            band_state.copy_sub_buffer(dpy, drawable, 0, ps.window_height - (b.first + b.count), fw,
                                       b.count);
        if (!bands.empty()) band_state.back_buffer_current = true;
        ps.last_presented_order = latest;
        ps.swap_owed = 0;
        window_first_frame_shown();
        ps.busy = 0;
        post_redisplay_if_wanted();
        return;
    }
    set_scissor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_software_screen(frame);
    draw_selection(frame);
    draw_bars(fw, fh);
    ps.last_presented_order = latest;
    // While the Pause key holds the program the window keeps its picture.
    if (paused()) {
        ps.swap_owed = 1;
    } else {
        glutSwapBuffers();
        ps.swap_owed = 0;
        window_first_frame_shown();
    }
    band_state.back_buffer_current = false;
    ps.busy = 0;
    // The input read above may have ended a pause.
    post_redisplay_if_wanted();
}
