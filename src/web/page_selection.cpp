/*
 * Keeps its own copy of the last text shown and turns mouse events into changes of one selection
 * record over it. Pointer events, rectangles and copied text all read that copy through a view
 * that points into cells_, so a view must not outlive the next show_text.
 */
#include "web/page_selection.h"

#include <cmath>

void page_selection::show_text(const shown_text& text, int32_t frame_width, int32_t frame_height) {
    if (!text.cells || text.columns <= 0 || text.rows <= 0) {
        cells_.clear();
        columns_ = rows_ = 0;
        return;
    }
    cells_.assign(text.cells, text.cells + static_cast<size_t>(text.columns * text.rows));
    columns_ = text.columns;
    rows_ = text.rows;
    cell_width_ = text.cell_width;
    cell_height_ = text.cell_height;
    frame_width_ = frame_width;
    frame_height_ = frame_height;
}

shown_text page_selection::view() const {
    if (cells_.empty()) return {};
    return {cells_.data(), columns_, rows_, cell_width_, cell_height_};
}

selection_change page_selection::pointer(page_pointer kind, int32_t button, double x, double y,
                                         double shown_width, double shown_height, double now_ms) {
    if (kind != page_pointer::move && button != 0) return selection_change::none;
    const shown_text text = view();
    text_position cell;
    // The size tests come first to keep the divisions from zero. A 640-pixel frame shown 1280 wide
    // gives a scale of 2.
    const bool on_text = frame_width_ > 0 && frame_height_ > 0 &&
                         cell_at_point({0, 0, static_cast<float>(shown_width / frame_width_),
                                        static_cast<float>(shown_height / frame_height_)},
                                       text, static_cast<float>(x), static_cast<float>(y), &cell);
    switch (kind) {
    case page_pointer::press: {
        // Converting a NaN or infinite time to an integer would be undefined.
        if (!on_text || !std::isfinite(now_ms)) return selection_change::none;
        return selection_press(record_, text, cell, static_cast<int64_t>(std::floor(now_ms)));
    }
    case page_pointer::move:
        return on_text ? selection_move(record_, text, cell) : selection_change::none;
    case page_pointer::release: {
        // The span is first brought to the point of release; off the text that step is skipped,
        // but the release still reaches the record.
        const selection_change moved =
            on_text ? selection_move(record_, text, cell) : selection_change::none;
        const selection_change released = selection_release(record_);
        // The move's result counts only when the release itself reports no change.
        return released != selection_change::none ? released : moved;
    }
    }
    return selection_change::none;
}

std::vector<frame_rect> page_selection::rects() const {
    if (!record_.shown) return {};
    return span_frame_rects(record_.span, view());
}

std::string page_selection::text() const {
    if (!record_.shown) return {};
    return span_text(record_.span, view());
}
