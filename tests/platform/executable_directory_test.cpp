/*
 * Checks two ways of cutting a program path down to its directory, one by Linux rules and one by
 * Windows rules. Each table of paths and expected directories feeds a parameterized suite whose
 * single test body makes one call and compares the result with the row. Both functions work on the
 * text they are handed, so the made-up paths need not exist on the machine.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

struct cut_case {
    const char* path;
    const char* directory;
};

// GoogleTest finds this overload through the argument's namespace and names a failing row by its
// path.
void PrintTo(const cut_case& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

// Linux: the text before the last '/'; '\\' and ':' belong to file names.
const cut_case linux_cases[] = {
    {"/opt/vorendil/vorendil", "/opt/vorendil"},
    {"/vorendil", "/"},
    {"/usr/local/bin/", "/usr/local/bin"},
    {"relative/dir/vorendil", "relative/dir"},
    {"x/vor\\endil", "x"},
    {"x/vor:endil", "x"},
    {"/games/a:b\\c/vorendil", "/games/a:b\\c"},
    {"C:\\dir\\prog.exe", "C:\\dir\\prog.exe"},
    {"vorendil", "vorendil"},
    {"", ""},
};

class executable_directory_cut : public ::testing::TestWithParam<cut_case> {};

TEST_P(executable_directory_cut, keeps_the_text_before_the_last_slash) {
    // The root is the exception to dropping the slash: "/vorendil" must give "/", not empty text.
    EXPECT_EQ(executable_directory(GetParam().path), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(paths, executable_directory_cut, ::testing::ValuesIn(linux_cases));

// Windows: scan backwards for '\\', '/' or ':'; a colon stays, a slash goes,
// no separator keeps the text whole.
const cut_case windows_cases[] = {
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

class executable_directory_cut_windows : public ::testing::TestWithParam<cut_case> {};

TEST_P(executable_directory_cut_windows, keeps_the_directory_part) {
    // In "C:\prog.exe" the scan meets the backslash first and drops it; in "C:prog.exe" it meets
    // the colon, which stays. Both therefore expect "C:".
    EXPECT_EQ(executable_directory_windows(GetParam().path), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(paths, executable_directory_cut_windows,
                         ::testing::ValuesIn(windows_cases));

} // namespace
