#include "window/character_codes.h"

#include <gtest/gtest.h>

namespace {

TEST(character_codes, freeglut_bytes_type_their_code_page_437_codes) {
    struct row {
        unsigned char latin1;
        int32_t code;
    };
    const row rows[] = {
        {'a', 'a'},  {'.', '.'},  {13, 13},    {8, 8},      {27, 27},    {127, 127}, // as they are
        {0xE9, 130}, {0xDF, 225}, {0xF1, 164}, {0xA0, 255}, {0xBD, 171}, // Latin-1 letters
        {0xA7, 21},  {0xB6, 20},                                         // pictures that type
        {0xB4, -1},  {0xA4, -1},  {0xAE, -1},  {0x85, -1},  {0x9F, -1},  // not in the code page
    };
    for (const auto& r : rows)
        EXPECT_EQ(glut_character_code(r.latin1), r.code) << static_cast<int>(r.latin1);
}

} // namespace
