// The window's own command-line option and the text input locale, both
// settled before the runtime starts. Main thread.
#pragma once

#include <cstdint>
#include <string>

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

// Also drops an XMODIFIERS that X cannot read (it would make every input
// method fail to open, its own compose handling among them), with one line
// on standard error: typing then composes with X's own handling.

// Why the compose file X would read for the input method must not be
// handed to it (Xlib reads whatever it is given, for ever from a FIFO or a
// device): empty when the file is fine or there is none. Otherwise the
// reason, naming the file. Checked in X's own order: XCOMPOSEFILE,
// ~/.XCompose, the XDG configuration's XCompose, the locale's own.
std::string compose_file_problem();
// The same for one named file: a regular file, readable, of a sane size.
std::string compose_file_problem_of(const std::string& path);
