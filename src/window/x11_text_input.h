// Typed text on the second X connection: an X input method (so dead keys
// and compose sequences work, and characters outside Latin-1 arrive) and
// the code page 437 code of every character, reported to the keyboard in
// step with FreeGLUT's character callbacks. Main thread only.
//
// FreeGLUT calls its character callback for a key event exactly when
// XLookupString yields text, with the first Latin-1 byte. This side sees the
// same events and decides for each one:
// - a key whose character FreeGLUT delivers right (ASCII, control codes,
//   Latin-1 letters): a physical-key hint, and FreeGLUT's character is typed;
// - a key whose text differs (a dead key or a letter an input method took
//   into a composition, the composed letter, the keypad's decimal key, which
//   types "." on every layout): a replacing hint, whose codes are typed in
//   place of FreeGLUT's character;
// - text with no FreeGLUT character at all (a letter outside Latin-1, text
//   an input-method server commits later): typed here at once.
#pragma once

#include "window/x11_key_handlers.h"

#include <X11/Xlib.h>

// Opens the input method for window on display (the second connection),
// after setting the locale's input-method modifiers. False when no input
// method opens: keys then type what XLookupString gives, mapped to code
// page 437. Events the input method needs are added to window's mask.
bool x11_text_input_open(Display* display, Window window);
// The window gained (true) or lost the focus.
void x11_text_input_focus(bool focused);
// One key press or release on the window (keycode 0: text an input method
// hands back).
void x11_text_input_key(XKeyEvent& event, const x11_input_handlers& handlers);
