// Hardware images and the cached GL state. Main thread only, except
// new_hardware_img with flags bit 0, which makes no GL call.
#include "window/gl_hardware_images.h"
#include "window/present.h"
#include "window/state_caches.h"

#include "base/statement_frame.h"

#include <GL/glew.h>

#include <GL/glu.h>

#include <cstdlib>
#include <cstring>
#include <utility>

std::atomic<int32_t> framebuffer_objects_supported{0};

namespace {

hardware_image* image_record_of(int32_t handle) {
    if (!display_lists.hardware_images) return nullptr;
    return static_cast<hardware_image*>(list_get(display_lists.hardware_images, handle));
}

bool fbo_supported() {
    load_gl_extensions();
    return framebuffer_objects_supported.load(std::memory_order_relaxed);
}

void create_texture(hardware_image* img, const uint32_t* pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetError();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img->hw_width, img->hw_height, 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
        img->mipmapped = 1;
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, img->hw_width, img->hw_height, GL_BGRA,
                          GL_UNSIGNED_BYTE, pixels);
    }
    img->texture = name;
    bind_hardware_img(-1);
}

void common_drawing_setup() {
    glColor4f(1, 1, 1, 1);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    set_blending(1);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

} // namespace

void set_gl_window_size(int32_t width, int32_t height) {
    gl_cache.window_width = width;
    gl_cache.window_height = height;
}

int32_t new_hardware_img(int32_t width, int32_t height, uint32_t* pixels, int32_t flags) {
    int32_t handle = list_add(display_lists.hardware_images);
    hardware_image* img = image_record_of(handle);
    if (!img) return 0;
    img->hw_width = width;
    img->hw_height = height;
    img->framebuffer = 0;
    img->filter_state[0] = img->filter_state[1] = -1;
    img->wrap_state = -1;
    img->mipmapped = 0;
    if (flags & 1) {
        img->texture = 0;
        if (flags & 2) {
            size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
            img->pixel_copy = static_cast<uint32_t*>(std::malloc(bytes ? bytes : 1));
            if (img->pixel_copy) std::memcpy(img->pixel_copy, pixels, bytes);
        } else {
            img->pixel_copy = pixels;
        }
    } else {
        img->pixel_copy = nullptr;
        create_texture(img, pixels);
    }
    return handle;
}

bool replace_hardware_img_pixels(int32_t handle, int32_t width, int32_t height,
                                 const uint32_t* pixels) {
    hardware_image* img = image_record_of(handle);
    // A mipmap chain was scaled to other sides and would need rebuilding; an
    // image still waiting for its upload owns pixel_copy.
    if (!img || !img->texture || img->mipmapped || img->hw_width != width ||
        img->hw_height != height)
        return false;
    glBindTexture(GL_TEXTURE_2D, img->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // The binding may have changed; the texture's parameters (filter_state,
    // wrap_state) are untouched by new pixels and stay valid.
    bind_hardware_img(-1);
    return true;
}

bool replace_hardware_img_rows(int32_t handle, int32_t width, int32_t height,
                               const uint32_t* pixels, int32_t first_row, int32_t row_count) {
    hardware_image* img = image_record_of(handle);
    if (!img || !img->texture || img->mipmapped || img->hw_width != width ||
        img->hw_height != height || first_row < 0 || row_count < 0 ||
        first_row + row_count > height)
        return false;
    if (row_count == 0) return true;
    glBindTexture(GL_TEXTURE_2D, img->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row, width, row_count, GL_BGRA, GL_UNSIGNED_BYTE,
                    pixels + static_cast<size_t>(first_row * width));
    bind_hardware_img(-1);
    return true;
}

void upload_hardware_img(int32_t handle) {
    hardware_image* img = image_record_of(handle);
    if (!img || img->texture) return;
    create_texture(img, img->pixel_copy);
    std::free(img->pixel_copy);
    img->pixel_copy = nullptr;
}

void free_hardware_img(int32_t handle) {
    hardware_image* img = image_record_of(handle);
    if (!img) {
        show_alert("free_hardware_img: image does not exist");
        return;
    }
    if (img->framebuffer && fbo_supported()) glDeleteFramebuffersEXT(1, &img->framebuffer);
    if (img->texture) glDeleteTextures(1, &img->texture);
    std::free(img->pixel_copy);
    img->pixel_copy = nullptr;
    if (gl_cache.render_target == handle) set_render_target(-1);
    if (gl_cache.bound_image == handle) bind_hardware_img(-1);
    list_remove(display_lists.hardware_images, handle);
}

void set_render_target(int32_t target) {
    if (target == -1) {
        gl_cache.render_target = -1;
        gl_cache.render_mode = 0;
        return;
    }
    if (target == gl_cache.render_target) return;
    set_render_mode(0);
    if (target == 0) {
        // Every framebuffer object is bound through fbo_supported, which
        // looks the extensions up first: before that the window is the
        // target already, and the first frame need not wait for the look-up.
        if (gl_extensions_looked_up() && fbo_supported())
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    } else {
        hardware_image* img = image_record_of(target);
        if (!img || !fbo_supported()) return;
        if (!img->texture) upload_hardware_img(target);
        if (!img->framebuffer) {
            glGenFramebuffersEXT(1, &img->framebuffer);
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, img->framebuffer);
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                      img->texture, 0);
        } else {
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, img->framebuffer);
        }
    }
    gl_cache.render_target = target;
}

void set_render_mode(int32_t mode) {
    if (mode == gl_cache.render_mode) return;
    if (mode == 0) {
        gl_cache.render_mode = 0;
        return;
    }
    common_drawing_setup();
    int32_t target = gl_cache.render_target;
    hardware_image* img = target > 0 ? image_record_of(target) : nullptr;
    int32_t w = img ? img->hw_width : gl_cache.window_width;
    int32_t h = img ? img->hw_height : gl_cache.window_height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (img) {
        gluOrtho2D(0, w, 0, h);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    } else {
        // x runs right and y down from the window's top-left corner, in pixels.
        glOrtho(0, w, 0, h, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(1, -1, 1);
        glTranslatef(0, static_cast<GLfloat>(-h), 0);
    }
    glViewport(0, 0, w, h);
    gl_cache.render_mode = mode;
}

void set_blending(int32_t b) {
    if (b == -1) {
        gl_cache.blending = -1;
        return;
    }
    if (b == gl_cache.blending) return;
    if (b == 0) {
        glDisable(GL_BLEND);
    } else if (b == blend_inverting) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    } else {
        glEnable(GL_BLEND);
        if (!gl_extensions_looked_up()) {
            // Until the extensions are looked up only the window can be the
            // target (an image target looks them up first), and its colours
            // come out the same with either function: the first frame does
            // not wait for the look-up. The function is chosen again at the
            // next call.
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl_cache.blending = -1;
            return;
        }
        // A driver may offer framebuffer objects without the separate blend
        // function; then only the common one can be used.
        if (fbo_supported() && glBlendFuncSeparateEXT)
            glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        else
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    gl_cache.blending = b;
}

void set_scissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (x == -1) {
        gl_cache.scissor = -1;
        return;
    }
    if (w <= 0) {
        if (gl_cache.scissor != 0) glDisable(GL_SCISSOR_TEST);
        gl_cache.scissor = 0;
        return;
    }
    // GL counts window rows from the bottom.
    glScissor(x, gl_cache.window_height - (y + h), w, h);
    if (gl_cache.scissor != 1) glEnable(GL_SCISSOR_TEST);
    gl_cache.scissor = 1;
}

void bind_hardware_img(int32_t handle) {
    if (handle == -1) {
        gl_cache.bound_image = -1;
        return;
    }
    hardware_image* img = image_record_of(handle);
    if (!img) return;
    if (!img->texture) upload_hardware_img(handle);
    glBindTexture(GL_TEXTURE_2D, img->texture);
    gl_cache.bound_image = handle;
}

void set_filtering(int32_t minification, int32_t magnification) {
    hardware_image* img = image_record_of(gl_cache.bound_image);
    if (!img) return;
    // A mipmap chain was scaled to sides that are powers of two: sharp
    // sampling of it would not give the source pixels anyway, so it is
    // sampled linearly both ways.
    auto filter = [&](int32_t v) -> GLfloat {
        if (v == 1 || img->mipmapped) return GL_LINEAR;
        return GL_NEAREST;
    };
    if (img->filter_state[1] != minification) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(minification));
        img->filter_state[1] = minification;
    }
    if (img->filter_state[0] != magnification) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(magnification));
        img->filter_state[0] = magnification;
    }
}

void set_wrapping(int32_t w) {
    hardware_image* img = image_record_of(gl_cache.bound_image);
    if (!img || img->wrap_state == w) return;
    GLint mode = w == 1 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
    img->wrap_state = w;
}

void draw_hardware_img(const hardware_draw& d) {
    int32_t dx1 = d.destination.x1, dy1 = d.destination.y1;
    int32_t dx2 = d.destination.x2, dy2 = d.destination.y2;
    int32_t sx1 = d.source.x1, sy1 = d.source.y1, sx2 = d.source.x2, sy2 = d.source.y2;
    const int32_t image = d.image, blend = d.blend, smooth = d.smooth;
    const int32_t target = d.target < 0 ? 0 : d.target;
    if (dx2 < dx1) std::swap(dx1, dx2), std::swap(sx1, sx2);
    if (dy2 < dy1) std::swap(dy1, dy2), std::swap(sy1, sy2);
    set_render_target(target);
    set_render_mode(1);
    if (target == 0) {
        present_rect r = frame_rect_to_window(presentation.geometry, dx1, dy1, dx2, dy2);
        dx1 = r.x1, dy1 = r.y1, dx2 = r.x2, dy2 = r.y2;
    }
    bind_hardware_img(image);
    hardware_image* img = image_record_of(image);
    if (!img) return;
    float w = static_cast<float>(img->hw_width), h = static_cast<float>(img->hw_height);
    set_filtering(smooth, smooth);
    set_blending(blend);
    set_wrapping(0);
    // The insets keep every sample inside its source pixel.
    auto coords = [](int32_t a, int32_t b, float size, float* ta, float* tb) {
        int32_t lo = a < b ? a : b, hi = a < b ? b : a;
        float tlo = (static_cast<float>(lo) + 0.01f) / size;
        float thi = (static_cast<float>(hi) + 0.99f) / size;
        *ta = a <= b ? tlo : thi;
        *tb = a <= b ? thi : tlo;
    };
    float tu1, tu2, tv1, tv2;
    coords(sx1, sx2, w, &tu1, &tu2);
    coords(sy1, sy2, h, &tv1, &tv2);
    GLint vertices[8] = {dx1, dy1, dx2 + 1, dy1, dx1, dy2 + 1, dx2 + 1, dy2 + 1};
    GLfloat texcoords[8] = {tu1, tv1, tu2, tv1, tu1, tv2, tu2, tv2};
    glVertexPointer(2, GL_INT, 8, vertices);
    glTexCoordPointer(2, GL_FLOAT, 8, texcoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
