#include "window/glut_keys.h"

#include "input/keyboard.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

namespace {

TEST(glut_keys_test, special_keys_map_to_pc_key_codes) {
    // One of each kind: a function key, the two that are not in F1-F10's
    // run, a cursor key, Insert (one of the runtime's own keys), a modifier.
    EXPECT_EQ(glut_special_key_code(GLUT_KEY_F1), 0x3B00);
    EXPECT_EQ(glut_special_key_code(GLUT_KEY_F11), 0x8500);
    EXPECT_EQ(glut_special_key_code(GLUT_KEY_F12), 0x8600);
    EXPECT_EQ(glut_special_key_code(GLUT_KEY_PAGE_DOWN), 0x5100);
    EXPECT_EQ(glut_special_key_code(GLUT_KEY_INSERT), key_codes::insert);
    EXPECT_EQ(glut_special_key_code(GLUT_KEY_CTRL_R), key_codes::right_ctrl);
}

TEST(glut_keys_test, keys_the_keyboard_does_not_know_map_to_nothing) {
    // Num Lock and Delete come through the second X connection and the
    // character callback (127) respectively.
    for (int k : {GLUT_KEY_NUM_LOCK, GLUT_KEY_DELETE, GLUT_KEY_BEGIN, GLUT_KEY_SUPER_L, 0, 999})
        EXPECT_EQ(glut_special_key_code(k), 0) << k;
}

} // namespace
