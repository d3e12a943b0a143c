/*
 * Turns FreeGLUT's mouse callbacks into text selection and pasting. Press, drag and release map
 * the pointer to a cell of the frame on the screen and feed the one selection record kept here,
 * which presentation reads through shown_selection. Nothing is drawn here: a change only marks the
 * overlay and posts a redisplay.
 */
#include "window/mouse_selection.h"

#include "window/x11_selection.h"

#include <GL/freeglut.h>

#include <chrono>

namespace {

text_selection_record selection;

// Steady clock, so setting the system time cannot distort the interval between two presses.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The text of the frame on the screen; none before the first frame.
shown_text text_on_screen() {
    int32_t index = presentation.shown_frame;
    if (index < 0 || index >= frame_pool_size) return {};
    return text_of_frame(frame_production.frame_pool[index]);
}

void show(selection_change change) {
    if (change == selection_change::none) return;
    // Posting alone is not enough: present_frame redraws only when something is marked as new.
    presentation.overlay_changed = 1;
    glutPostRedisplay();
}

void mouse_button(int button, int state, int x, int y) {
    if (button == GLUT_MIDDLE_BUTTON && state == GLUT_DOWN) {
        x11_selection_paste(paste_source::primary);
        return;
    }
    if (button != GLUT_LEFT_BUTTON) return;
    shown_text text = text_on_screen();
    text_position cell;
    if (state == GLUT_DOWN) {
        if (!cell_at_window_point(presentation.geometry, text, x, y, &cell)) return;
        show(selection_press(selection, text, cell, now_ms()));
        return;
    }
    // The release point counts as a last move, so the copied span reaches the cell where the
    // button came up.
    if (cell_at_window_point(presentation.geometry, text, x, y, &cell))
        show(selection_move(selection, text, cell));
    selection_change change = selection_release(selection);
    if (change == selection_change::copy) x11_selection_offer(span_text(selection.span, text));
    show(change);
}

void mouse_drag(int x, int y) {
    shown_text text = text_on_screen();
    text_position cell;
    if (cell_at_window_point(presentation.geometry, text, x, y, &cell))
        show(selection_move(selection, text, cell));
}

// The mouse without a button belongs to further facilities.
void mouse_motion(int, int) {}
void mouse_wheel(int, int, int, int) {}

void primary_taken() {
    show(selection_clear(selection));
}

} // namespace

void register_mouse_callbacks() {
    glutMouseFunc(mouse_button);
    glutMotionFunc(mouse_drag);
    glutPassiveMotionFunc(mouse_motion);
    glutMouseWheelFunc(mouse_wheel);
    x11_selection_on_primary_lost(primary_taken);
}

const text_selection_record& shown_selection() {
    return selection;
}

// With g.x1 = 100 and scale_x = 2, window pixel 103 has its centre at 103.5, and (103.5 - 100) / 2
// = 1.75 falls in frame column 1.
bool cell_at_window_point(const present_geometry& g, const shown_text& text, int32_t x, int32_t y,
                          text_position* cell) {
    // The inverse of frame_rect_to_window, at the pixel's centre.
    return cell_at_point({static_cast<float>(g.x1), static_cast<float>(g.y1), g.scale_x, g.scale_y},
                         text, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, cell);
}
