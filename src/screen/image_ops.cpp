/*
 * Carries out the operations that create, copy, free and select images and change fonts, on top of
 * the image table. Every entry point returns at once while an error is pending; those that take an
 * image turn it into a slot, and results name an image as minus its slot. The write, read and
 * display selections in screen_state are shared state, so a selection has to leave an image before
 * that image is destroyed. Frame production may be reading screen pages meanwhile, which is why
 * copying into a page and changing a text screen's font take extra care.
 */
#include "screen/image_ops.h"

#include "base/statement_frame.h"
#include "screen/fonts.h"
#include "screen/screen.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_image_mode(int32_t mode) {
    return mode == 0 || mode == 1 || mode == 2 || (mode >= 7 && mode <= 13) || mode == 256 ||
           mode == 32;
}

// Slot named by an image argument: a valid negative handle (bad_handle_error
// otherwise) or a page number through ensure_page. 0 after an error.
int32_t resolve_image(int32_t image, int32_t bad_handle_error) {
    if (image < 0) {
        const int32_t slot = slot_of_handle(image);
        if (!slot) raise_error(bad_handle_error);
        return slot;
    }
    // ensure_page creates a page that does not exist yet, so naming an unused page number is
    // enough to bring it into being. It raises its own errors; bad_handle_error applies to handles
    // only.
    ensure_page(image);
    if (error_pending()) return 0;
    return page_slot(image);
}

size_t buffer_bytes(const image_record* r) {
    // The cast comes first so that the product is computed in size_t, since the largest image,
    // 65535 x 65535, would overflow int. An 80 x 25 text page has 2 bytes per cell and gives 4000.
    return static_cast<size_t>(r->width) * r->height * r->bytes_per_pixel;
}

// Copies a whole buffer into a page frame production may be reading: every
// store is an atomic of the pixel's size.
void copy_into_shared(image_record* dest, const image_record* src) {
    // Count and pixel size come from src alone, so dest must have the same shape; copy_page checks
    // that before calling.
    const size_t pixels = static_cast<size_t>(src->width) * src->height;
    switch (src->bytes_per_pixel) {
    case 2: move_cells(cell_words(dest), cell_words(src), pixels); break;
    case 4: {
        auto* d = reinterpret_cast<uint32_t*>(dest->buffer);
        const auto* s = reinterpret_cast<const uint32_t*>(src->buffer);
        for (size_t i = 0; i < pixels; ++i)
            std::atomic_ref<uint32_t>(d[i]).store(s[i], std::memory_order_relaxed);
        break;
    }
    default:
        for (size_t i = 0; i < pixels * src->bytes_per_pixel; ++i)
            std::atomic_ref<uint8_t>(dest->buffer[i])
                .store(src->buffer[i], std::memory_order_relaxed);
        break;
    }
}

} // namespace

int32_t new_image(int32_t width, int32_t height, int32_t mode, int32_t mode_given) {
    if (error_pending()) return 0;
    if (width <= 0 || height <= 0 || (mode_given && !is_image_mode(mode))) {
        raise_error(error_codes::illegal_function_call);
        return 0;
    }
    // This pointer stays good across create_image below, because growing the image table adds a
    // chunk and does not move existing records.
    const image_record* w = write_page_record();
    if (!mode_given) {
        if (!w) return -1;
        mode = w->screen_mode;
    }
    const int32_t slot = create_image(width, height, mode);
    // A width or height above 65535 ends here too: create_image refuses it by returning 0, without
    // raising an error.
    if (!slot) return -1;
    if (!mode_given) {
        image_record* r = image_at(slot);
        if (w->palette && r->palette)
            for (int i = 0; i < 256; ++i)
                store_palette_entry(r->palette, i, load_palette_entry(w->palette, i));
        // The new image is not a screen page, so set_font goes through apply_font, which also sets
        // the print region for this image's own height.
        set_font(w->font, -slot, 1);
        r->fg_colour = w->fg_colour;
        r->bg_colour = w->bg_colour;
        r->transparent_colour = w->transparent_colour;
        r->blend_off = w->blend_off;
        r->print_mode = w->print_mode;
    }
    return -slot;
}

int32_t copy_image(int32_t source, int32_t mode, int32_t mode_given) {
    if (error_pending()) return 0;
    const int32_t src_slot = resolve_image(source, error_codes::invalid_handle);
    if (!src_slot) return 0;
    const image_record* src = image_at(src_slot);
    // No conversion takes place: a mode that is given can only confirm the mode the source already
    // has.
    if (mode_given && mode != src->screen_mode) {
        raise_error(error_codes::illegal_function_call);
        return -1;
    }
    const int32_t slot = alloc_image_slot();
    if (!slot) return -1;
    src = image_at(src_slot);
    image_record* r = image_at(slot);
    std::memcpy(static_cast<void*>(r), src, sizeof *r);
    r->valid = 1;
    // The record copy brought along the source's buffer and palette pointers. Without clearing the
    // ownership flags both records would free the same memory, and with screen_page left set
    // free_image would refuse the copy.
    r->image_flags &=
        ~(image_flag::owns_buffer | image_flag::owns_palette | image_flag::screen_page);
    const size_t bytes = buffer_bytes(src);
    r->buffer = static_cast<uint8_t*>(screen_malloc(bytes));
    if (!r->buffer) {
        r->palette = nullptr;
        release_image_slot(slot);
        return -1;
    }
    std::memcpy(r->buffer, src->buffer, bytes);
    r->image_flags |= image_flag::owns_buffer;
    if (src->palette) {
        r->palette = static_cast<uint32_t*>(screen_malloc(256 * sizeof(uint32_t)));
        if (!r->palette) {
            // release_image_slot clears the record without freeing what it points to, so the
            // buffer allocated above has to go first.
            screen_free(r->buffer);
            r->buffer = nullptr;
            release_image_slot(slot);
            return -1;
        }
        for (int i = 0; i < 256; ++i) r->palette[i] = load_palette_entry(src->palette, i);
        r->image_flags |= image_flag::owns_palette;
    }
    return -slot;
}

void free_image(int32_t handle, int32_t given) {
    if (error_pending()) return;
    auto& s = screen_state;
    int32_t slot;
    if (given) {
        if (handle >= 0) {
            raise_error(error_codes::illegal_function_call);
            return;
        }
        slot = slot_of_handle(handle);
        if (!slot) {
            raise_error(error_codes::invalid_handle);
            return;
        }
    } else {
        slot = s.write_page.slot.load(std::memory_order_relaxed);
    }
    image_record* r = image_at(slot);
    // Screen pages are refused because the page table still names them, and other pages may be
    // using their palette.
    if (!r || !r->valid || (r->image_flags & image_flag::screen_page)) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    // A selection holds a pointer to the record, so both are moved to the displayed page before
    // destroy_image clears it.
    const int32_t display = s.display_page.slot.load(std::memory_order_relaxed);
    if (s.write_page.slot.load(std::memory_order_relaxed) == slot) select_write_page(display);
    if (s.read_page.slot.load(std::memory_order_relaxed) == slot) select_read_page(display);
    destroy_image(slot);
}

void copy_page(int32_t source, int32_t destination) {
    if (error_pending()) return;
    const int32_t src_slot = resolve_image(source, error_codes::illegal_function_call);
    if (!src_slot) return;
    const int32_t dst_slot = resolve_image(destination, error_codes::illegal_function_call);
    if (!dst_slot || src_slot == dst_slot) return;
    const image_record* src = image_at(src_slot);
    image_record* dst = image_at(dst_slot);
    // A one-byte destination needs at least the source's range of colours: a mode 13 image (mask
    // 255) cannot go into a mode 9 image of equal size (mask 15), while the reverse is allowed.
    if (src->bytes_per_pixel != dst->bytes_per_pixel || src->width != dst->width ||
        src->height != dst->height ||
        (src->bytes_per_pixel == 1 && dst->colour_mask < src->colour_mask)) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    copy_into_shared(dst, src);
}

void set_write_page(int32_t image) {
    if (error_pending()) return;
    const int32_t slot = resolve_image(image, error_codes::invalid_handle);
    if (slot) select_write_page(slot);
}

void set_read_page(int32_t image) {
    if (error_pending()) return;
    const int32_t slot = resolve_image(image, error_codes::invalid_handle);
    if (slot) select_read_page(slot);
}

int32_t get_write_page() {
    if (error_pending()) return 0;
    return -screen_state.write_page.slot.load(std::memory_order_relaxed);
}
int32_t get_read_page() {
    if (error_pending()) return 0;
    return -screen_state.read_page.slot.load(std::memory_order_relaxed);
}
int32_t get_display_page() {
    if (error_pending()) return 0;
    return -screen_state.display_page.slot.load(std::memory_order_relaxed);
}

void set_font(int32_t font, int32_t target, int32_t target_given) {
    if (error_pending()) return;
    auto& s = screen_state;
    const int32_t slot = target_given ? resolve_image(target, error_codes::invalid_handle)
                                      : s.write_page.slot.load(std::memory_order_relaxed);
    if (!slot) return;
    image_record* r = image_at(slot);
    if (!font_exists(font)) {
        raise_error(error_codes::invalid_handle);
        return;
    }
    if (r->is_text && !font_is_monospaced(font)) {
        raise_error(error_codes::illegal_function_call);
        return;
    }
    if (r->is_text && (r->image_flags & image_flag::screen_page)) {
        // The frame's size follows the font: frame production stays out.
        bool locked = false;
        // Without a running display thread nobody would grant the request and take_display_lock
        // would keep waiting. When it returns false the program is stopping, and no font has been
        // changed yet.
        if (s.display_thread_running.load(std::memory_order_acquire) == 1) {
            if (!take_display_lock()) return;
            locked = true;
        }
        // All pages of a text screen change font together, whichever page was named. Their rows
        // and columns stay the same, so cursors and print regions remain valid and apply_font,
        // which resets them, is not used.
        const auto& p = s.page_table;
        for (int32_t n = 0; n < p.count; ++n)
            if (p.entries[n]) image_at(p.entries[n])->font = font;
        s.last_frame_valid.store(0, std::memory_order_release);
        if (locked) release_display_lock();
        return;
    }
    apply_font(font, r);
}
