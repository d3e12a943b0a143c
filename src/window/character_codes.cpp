#include "window/character_codes.h"

#include "input/keyboard.h"
#include "screen/codepage_437_text.h"

int32_t glut_character_code(unsigned char byte) {
    if (byte < 0x80) return byte;
    // A Latin-1 byte is its own Unicode character.
    int32_t code = codepage_437_from_unicode(byte);
    return code >= 0 && types_as_character(code) ? code : -1;
}
