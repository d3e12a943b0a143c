// FreeGLUT's character events matched with the key events the second X
// connection reads (x11_input.h) for the same keys: which physical key
// typed a character (Ctrl+Enter and Ctrl+M both arrive as 13), and text the
// input method composed in place of the character FreeGLUT delivers. The
// matched events go to the input layer's neutral entry points.
//
// Main thread; the lists are guarded all the same, so that the second
// connection's reader could run elsewhere.
#pragma once

#include <cstdint>

// A key press (down 1) or release (down 0) that yields character, seen by the
// second connection independently of FreeGLUT's character event and before
// that event arrives (physical: a physical_keys value). Each character event
// takes the oldest hint with its character and direction; hints no character
// event took are dropped then.
void physical_key_event(int32_t physical, int32_t character, int32_t down);
// A key press (down 1) or release (down 0) whose character event (for
// character) must type other characters: codes (up to max_replacement_codes
// of the input layer; none types nothing). Reported in place of
// physical_key_event when the second connection read text of its own for the
// key, such as a letter composed by an input method or a keypad key whose
// meaning the layout changes.
void replaced_key_event(int32_t character, int32_t down, const uint8_t* codes, int32_t count);
// On: the second connection reports a hint for every key event that yields a
// character, so that a character event finding none waits for it (as 13 and
// 8 under Ctrl always do), unless a hint was lost meanwhile. Off (the start):
// only those wait.
void set_hints_for_every_character(bool on);
// The function that waits up to timeout_ms for the second connection's key
// events and hands them over; false when it has nothing to wait on. A
// character event for 13 or 8 that may have come from Enter or Backspace and
// finds no hint uses it to wait, at most 20 ms, for its hint. Null: no
// waiting.
void set_physical_key_wait(bool (*wait)(int timeout_ms));

// FreeGLUT's character event: matched with its hint, then typed through the
// input layer (character_key_event, or text_key_event for a replacing hint).
void toolkit_character_event(uint8_t character, int down, bool ctrl);

// Back to the start: no hints, no wait, hints only for 13 and 8 (tests).
void reset_character_hints_for_tests();
