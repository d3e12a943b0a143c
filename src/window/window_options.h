// The window's own command-line option and the text input locale, both
// settled before the runtime starts. Main thread.
#pragma once

#include <cstdint>

// Reads the window's option among the arguments (which stay the program's
// command line, as --terminal does): --scale N or --scale=N, the window's
// integer scale (1 to 8; by default the display's resolution decides).
// False, after a message on standard error, for a value it does not take.
bool read_window_options(int argc, char** argv);
// The scale --scale asked for; 0 when not given.
int32_t requested_window_scale();
// Sets the character-type locale that typed text is composed in (the
// user's, or C.UTF-8 instead of the plain C locale). Before any thread
// starts: the locale is process-wide.
void prepare_text_input_locale();
