#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

struct cut_case {
    const char* path;
    const char* directory;
};

// The start-up rule: scan backwards for '\\', '/' or ':'; a colon stays, a
// slash goes, no separator keeps the text whole.
const cut_case cut_cases[] = {
    {"C:\\prog.exe", "C:"},
    {"C:\\dir\\prog.exe", "C:\\dir"},
    {"C:prog.exe", "C:"},
    {"prog.exe", "prog.exe"},
    {"\\\\server\\share\\prog.exe", "\\\\server\\share"},
    {"D:/games/vor.exe", "D:/games"},
    {"/opt/vorendil/vorendil", "/opt/vorendil"},
    {"/vorendil", ""},
    {"/usr/local/bin/", "/usr/local/bin"},
    {"relative/dir/vorendil", "relative/dir"},
    {"", ""},
};

class executable_directory_cut : public ::testing::TestWithParam<cut_case> {};

TEST_P(executable_directory_cut, keeps_the_directory_part) {
    EXPECT_EQ(executable_directory(GetParam().path), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(paths, executable_directory_cut, ::testing::ValuesIn(cut_cases));

} // namespace
