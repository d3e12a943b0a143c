#include "window/glut_keys.h"

#include "input/keyboard.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

namespace {

TEST(glut_keys_test, special_keys_map_to_pc_key_codes) {
    struct row {
        int glut_key;
        key_code code;
    };
    const row rows[] = {
        {GLUT_KEY_F1, 0x3B00},
        {GLUT_KEY_F10, 0x4400},
        {GLUT_KEY_F11, 0x8500},
        {GLUT_KEY_F12, 0x8600},
        {GLUT_KEY_LEFT, 0x4B00},
        {GLUT_KEY_UP, 0x4800},
        {GLUT_KEY_RIGHT, 0x4D00},
        {GLUT_KEY_DOWN, 0x5000},
        {GLUT_KEY_PAGE_UP, 0x4900},
        {GLUT_KEY_PAGE_DOWN, 0x5100},
        {GLUT_KEY_HOME, 0x4700},
        {GLUT_KEY_END, 0x4F00},
        {GLUT_KEY_INSERT, 0x5200},
        {GLUT_KEY_SHIFT_L, key_codes::left_shift},
        {GLUT_KEY_SHIFT_R, key_codes::right_shift},
        {GLUT_KEY_CTRL_L, key_codes::left_ctrl},
        {GLUT_KEY_CTRL_R, key_codes::right_ctrl},
        {GLUT_KEY_ALT_L, key_codes::left_alt},
        {GLUT_KEY_ALT_R, key_codes::right_alt},
    };
    for (const auto& r : rows) EXPECT_EQ(glut_special_key_code(r.glut_key), r.code) << r.glut_key;
}

TEST(glut_keys_test, keys_the_keyboard_does_not_know_map_to_nothing) {
    // Num Lock and Delete come through the second X connection and the
    // character callback (127) respectively.
    for (int k : {GLUT_KEY_NUM_LOCK, GLUT_KEY_DELETE, GLUT_KEY_BEGIN, GLUT_KEY_SUPER_L, 0, 999})
        EXPECT_EQ(glut_special_key_code(k), 0) << k;
}

} // namespace
