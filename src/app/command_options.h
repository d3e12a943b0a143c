// The two options the program answers itself, without a window: --help and
// --version, each only as the one argument. Anything else (these words
// among other arguments too) is the program's command line, kept whole.
#pragma once

#include <string>
#include <vector>

enum class information_option { none, help, version };

information_option information_option_of(int argc, const char* const* argv);
// What the option prints on standard output (ending in a line end).
std::string information_text(information_option option);

// The words that look like long options (--word) but are none the program
// knows: --scale (and its value), --scale=N, --terminal, --help, --version;
// also those starting with also_known (null: none). A lone "--" is no
// option. They stay in the command line; main names them on stderr.
std::vector<std::string> unknown_options(int argc, const char* const* argv,
                                         const char* also_known = nullptr);
// The one line main writes for them (with its line end); empty for none.
std::string unknown_options_line(const std::vector<std::string>& words);
