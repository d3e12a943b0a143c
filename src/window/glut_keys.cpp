#include "window/glut_keys.h"

#include "window/character_codes.h"
#include "window/character_hints.h"
#include "window/gl_present.h"
#include "window/window_x11.h"
#include "window/x11_input.h"
#include "window/x11_selection.h"

#include "input/keyboard.h"

#include <GL/freeglut.h>

namespace {

// FreeGLUT's special keys and the PC key codes they stand for (extended keys
// as BIOS scan code x 256).
struct special_key {
    int glut_key;
    key_code code;
};
constexpr special_key special_key_map[] = {
    {GLUT_KEY_F1, key_codes::f1},
    {GLUT_KEY_F2, key_codes::f2},
    {GLUT_KEY_F3, key_codes::f3},
    {GLUT_KEY_F4, key_codes::f4},
    {GLUT_KEY_F5, key_codes::f5},
    {GLUT_KEY_F6, key_codes::f6},
    {GLUT_KEY_F7, key_codes::f7},
    {GLUT_KEY_F8, key_codes::f8},
    {GLUT_KEY_F9, key_codes::f9},
    {GLUT_KEY_F10, key_codes::f10},
    {GLUT_KEY_F11, key_codes::f11},
    {GLUT_KEY_F12, key_codes::f12},
    {GLUT_KEY_LEFT, key_codes::left},
    {GLUT_KEY_UP, key_codes::up},
    {GLUT_KEY_RIGHT, key_codes::right},
    {GLUT_KEY_DOWN, key_codes::down},
    {GLUT_KEY_PAGE_UP, key_codes::page_up},
    {GLUT_KEY_PAGE_DOWN, key_codes::page_down},
    {GLUT_KEY_HOME, key_codes::home},
    {GLUT_KEY_END, key_codes::end},
    {GLUT_KEY_INSERT, key_codes::insert},
    {GLUT_KEY_SHIFT_L, key_codes::left_shift},
    {GLUT_KEY_SHIFT_R, key_codes::right_shift},
    {GLUT_KEY_CTRL_L, key_codes::left_ctrl},
    {GLUT_KEY_CTRL_R, key_codes::right_ctrl},
    {GLUT_KEY_ALT_L, key_codes::left_alt},
    {GLUT_KEY_ALT_R, key_codes::right_alt},
};

// Each key callback first drains the second X connection, so that a Pause or
// Shift+Tab seen there is handled before a key typed just after it, and ends
// by asking for a redisplay when the key left presentation something to do
// (Alt+Enter, the key that ends a pause). Only glutGetModifiers' Ctrl bit is
// used: on X11 it reports Caps Lock as Shift.
void char_down(unsigned char key, int, int) {
    window_poll_input();
    int32_t code = glut_character_code(key);
    if (code >= 0)
        toolkit_character_event(static_cast<uint8_t>(code), 1,
                                (glutGetModifiers() & GLUT_ACTIVE_CTRL) != 0);
    post_redisplay_if_wanted();
}
void char_up(unsigned char key, int, int) {
    window_poll_input();
    int32_t code = glut_character_code(key);
    if (code >= 0)
        toolkit_character_event(static_cast<uint8_t>(code), 0,
                                (glutGetModifiers() & GLUT_ACTIVE_CTRL) != 0);
    post_redisplay_if_wanted();
}

// Shift+Insert pastes (CLIPBOARD, else PRIMARY) instead of being a key; its
// release goes with it.
bool insert_pastes = false;
bool shift_insert(int key) {
    auto held = [](key_code a, key_code b) { return is_key_down(a) || is_key_down(b); };
    return key == GLUT_KEY_INSERT && held(key_codes::left_shift, key_codes::right_shift) &&
           !held(key_codes::left_ctrl, key_codes::right_ctrl) &&
           !held(key_codes::left_alt, key_codes::right_alt);
}

void special_down(int key, int, int) {
    window_poll_input();
    if (shift_insert(key)) {
        insert_pastes = true;
        x11_selection_paste(paste_source::clipboard);
        post_redisplay_if_wanted();
        return;
    }
    if (key_code c = glut_special_key_code(key)) key_down(c);
    post_redisplay_if_wanted();
}
void special_up(int key, int, int) {
    window_poll_input();
    if (key == GLUT_KEY_INSERT && insert_pastes) {
        insert_pastes = false;
        return;
    }
    if (key_code c = glut_special_key_code(key)) key_up(c);
    post_redisplay_if_wanted();
}

} // namespace

int32_t glut_special_key_code(int glut_key) {
    for (const auto& s : special_key_map)
        if (s.glut_key == glut_key) return s.code;
    return 0;
}

void register_glut_key_callbacks() {
    glutKeyboardFunc(char_down);
    glutKeyboardUpFunc(char_up);
    glutSpecialFunc(special_down);
    glutSpecialUpFunc(special_up);
}
