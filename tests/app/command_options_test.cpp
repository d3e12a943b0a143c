/*
 * Checks how the command line is sorted into information requests and unknown words, and the texts
 * produced for both. The first two tests walk tables of cases, putting a program name before each
 * case's words so the array has the shape main receives. The last two look for required phrases in
 * the finished texts, leaving the remaining wording free to change.
 */
#include "app/command_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct option_case {
    std::vector<const char*> arguments; // after the program name
    information_option expected;
};

// The word must match exactly and stand alone: other case, a short form, a trailing "=" or a
// second argument before or after it gives none.
TEST(information_option, only_as_the_one_argument) {
    const option_case cases[] = {
        {{"--help"}, information_option::help},
        {{"--version"}, information_option::version},
        {{}, information_option::none},
        {{"-h"}, information_option::none},
        {{"--HELP"}, information_option::none},
        {{"--help", "x"}, information_option::none},
        {{"x", "--version"}, information_option::none},
        // A chaining program's hand-over tag after the word: the command line.
        {{"--help", "(unique-tag:=/@*$+-)chainab1.tmp"}, information_option::none},
        {{"--version="}, information_option::none},
    };
    for (const option_case& c : cases) {
        std::vector<const char*> argv = {"vorendil"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Joined only to name the failing case in the message.
        std::string shown;
        for (const char* a : c.arguments) shown += std::string(a) + " ";
        EXPECT_EQ(information_option_of(static_cast<int>(argv.size()), argv.data()), c.expected)
            << shown;
    }
}

TEST(unknown_options, long_words_the_program_does_not_know) {
    struct unknown_case {
        std::vector<const char*> arguments;
        // Compared element by element, so order and spelling must match the command line.
        std::vector<std::string> unknown;
    };
    const unknown_case cases[] = {
        {{"--sacle", "2"}, {"--sacle"}},
        {{"--scale", "--odd"}, {}}, // the value of --scale, whatever it is
        {{"--scale=3", "--terminal", "--help", "--version"}, {}},
        {{"--", "-display", ":0", "x", "-x"}, {}},
        {{"--fault=1", "--Terminal"}, {"--fault=1", "--Terminal"}},
    };
    for (const unknown_case& c : cases) {
        std::vector<const char*> argv = {"vorendil"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(unknown_options(static_cast<int>(argv.size()), argv.data()), c.unknown)
            << c.arguments.size();
    }
    // The third argument is a prefix to accept, so the word is not reported even with "error:5:3"
    // after it.
    const char* with_fault[] = {"vorendil_faults", "--vorendil-fault=error:5:3"};
    EXPECT_TRUE(unknown_options(2, with_fault, "--vorendil-fault=").empty());
    EXPECT_EQ(unknown_options_line({}), "");
    EXPECT_EQ(unknown_options_line({"--a", "--b"}),
              "vorendil: unknown options \"--a\" \"--b\" (kept in the program's command line); "
              "vorendil --help lists the options\n");
}

TEST(information_text, help_names_the_usage_and_the_keys) {
    const std::string help = information_text(information_option::help);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(help.rfind("Usage: vorendil [--help | --version]\n", 0), 0u) << help;
    for (const char* key : {"Alt+Enter", "Pause", "Ctrl+Break", "Closing the window", "--scale N",
                            "--terminal", "-display NAME", "-indirect"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    EXPECT_EQ(help.back(), '\n');
}

TEST(information_text, version_names_the_program_and_both_licences) {
    const std::string version = information_text(information_option::version);
    // The macro must expand to a quoted string, since it is joined with its neighbours at compile
    // time.
    EXPECT_EQ(version.rfind("vorendil " VORENDIL_TEST_VERSION "\n", 0), 0u) << version;
    EXPECT_NE(version.find("MIT License"), std::string::npos);
    EXPECT_NE(version.find("CC BY-SA 4.0"), std::string::npos);
    EXPECT_EQ(information_text(information_option::none), "");
}

} // namespace
