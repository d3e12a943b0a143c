// The two options the program answers itself, without a window: --help and
// --version, each only as the one argument. Anything else (these words
// among other arguments too) is the program's command line, kept whole.
#pragma once

#include <string>

enum class information_option { none, help, version };

information_option information_option_of(int argc, const char* const* argv);
// What the option prints on standard output (ending in a line end).
std::string information_text(information_option option);
