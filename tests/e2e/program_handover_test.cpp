// The hand-over tag of a chaining program at the end of the command line:
// a tag whose 12-character file name leaves the program's directory (a path
// separator) or names a parent (`..`) must be left alone: the file is not
// read, not deleted, and the dialogue starts as usual.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "program_fixture.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* tag = "(unique-tag:=/@*$+-)";

class handover : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program works in its own directory: run a copy from a fresh
        // one, so the files it might touch are the test's own.
        dir = fs::temp_directory_path() / ("vorendil-handover-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "chain");
        fs::copy_file(program_path(), dir / "vorendil");
        fs::permissions(dir / "vorendil", fs::perms::owner_all);
    }
    void TearDown() override {
        if (s.process().running()) s.process().kill_now();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void put(const fs::path& p) { std::ofstream(p) << "not a hand-over file\n"; }
    // Runs the copy with the argument, waits for the first prompt, closes it.
    void run_and_close(const std::string& argument) { run_and_close_with({argument}); }
    void run_and_close_with(const std::vector<std::string>& arguments) {
        std::string error;
        ASSERT_TRUE(s.start((dir / "vorendil").string(), arguments, &error)) << error;
        text_screen last;
        ASSERT_TRUE(s.wait_row(1, title_text, scaled(10000), &last)) << last.dump();
        ASSERT_TRUE(s.wait_row(3, "?", scaled(10000), &last)) << last.dump();
        s.close_window();
        ASSERT_TRUE(s.process().wait_exit(scaled(10000)));
        EXPECT_EQ(s.process().exit_code(), 0) << s.process().error_output();
        EXPECT_EQ(s.process().error_output(), "");
    }
    fs::path dir;
    session s;
};

TEST_F(handover, a_file_name_with_a_path_separator_is_left_untouched) {
    put(dir / "chain" / "ab.tmp");
    std::string name = "chain/ab.tmp";
    ASSERT_EQ(name.size(), 12u);
    run_and_close(std::string("x ") + tag + name);
    EXPECT_TRUE(fs::exists(dir / "chain" / "ab.tmp")) << "the file behind the tag was deleted";
}

TEST_F(handover, a_file_name_with_dot_dot_is_left_untouched) {
    put(dir / "chain..x.tmp");
    std::string name = "chain..x.tmp";
    ASSERT_EQ(name.size(), 12u);
    run_and_close(std::string("x ") + tag + name);
    EXPECT_TRUE(fs::exists(dir / "chain..x.tmp")) << "the file behind the tag was deleted";
}

// The control: a plain name is a hand-over, read and deleted, so the two
// checks above see the check at work and not a program that ignores tags.
TEST_F(handover, a_plain_chain_file_name_is_taken_and_deleted) {
    std::ofstream(dir / "chainab1.tmp") << dir.string() << "\n";
    run_and_close(std::string("x ") + tag + "chainab1.tmp");
    EXPECT_FALSE(fs::exists(dir / "chainab1.tmp")) << "a valid hand-over file was left behind";
}

// --help and --version are options only alone: before a chaining program's
// tag they are the command line, which still reaches the program whole and
// whose tag is still taken.
class handover_after_an_option : public handover,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(handover_after_an_option, is_command_line_and_the_tag_is_taken) {
    std::ofstream(dir / "chainab1.tmp") << dir.string() << "\n";
    run_and_close_with({GetParam(), std::string(tag) + "chainab1.tmp"});
    EXPECT_FALSE(fs::exists(dir / "chainab1.tmp")) << "the hand-over was not taken";
    EXPECT_EQ(s.process().standard_output(), "");
}

INSTANTIATE_TEST_SUITE_P(words, handover_after_an_option, ::testing::Values("--help", "--version"),
                         [](const auto& test) { return std::string(test.param).substr(2); });

// Whatever else may carry the hand-over name when the program starts: the
// greeting comes as soon as usual, nothing but the regular file is read or
// deleted, no link is followed, and closing ends the program.
struct file_case {
    const char* label;
    void (*make)(const fs::path& file, const fs::path& dir, int* writer);
    bool taken; // read (its directory entered) and deleted
};

void PrintTo(const file_case& c, std::ostream* os) {
    *os << c.label;
}

class handover_file : public handover, public ::testing::WithParamInterface<file_case> {
  protected:
    void TearDown() override {
        if (writer >= 0) close(writer);
        handover::TearDown();
    }
    int writer = -1;
};

std::string working_directory(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
}

TEST_P(handover_file, the_greeting_comes_at_once_and_only_the_regular_file_is_taken) {
    const fs::path file = dir / "chainab1.tmp";
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "target.txt") << (dir / "elsewhere").string() << "\n";
    GetParam().make(file, dir, &writer);
    if (HasFatalFailure()) return;
    const int64_t started = now_ms();
    std::string error;
    ASSERT_TRUE(
        s.start((dir / "vorendil").string(), {std::string("x ") + tag + "chainab1.tmp"}, &error))
        << error;
    text_screen last;
    ASSERT_TRUE(s.wait_row(3, "?", scaled(10000), &last)) << last.dump();
    const int64_t greeting_ms = now_ms() - started;
    // Start-up waits for the next second of the wall clock: up to a second,
    // then the window; reading a hand-over file costs next to nothing.
    EXPECT_LE(greeting_ms, scaled(4000)) << "the first prompt took " << greeting_ms << " ms";
    const std::string cwd = working_directory(s.process().pid());
    if (GetParam().taken)
        EXPECT_EQ(cwd, (dir / "elsewhere").string());
    else
        EXPECT_EQ(cwd, dir.string()) << "a directory was taken from something not a hand-over file";
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(10000))) << "closing did not end the program";
    EXPECT_EQ(s.process().exit_code(), 0) << s.process().error_output();
    EXPECT_EQ(s.process().error_output(), "");
    std::error_code ec;
    EXPECT_EQ(!fs::exists(fs::symlink_status(file, ec)), GetParam().taken)
        << (GetParam().taken ? "the hand-over file was left behind" : "it was deleted");
    EXPECT_TRUE(fs::exists(dir / "target.txt")) << "a link's target was deleted";
    std::printf("%s: first prompt after %lld ms\n", GetParam().label,
                static_cast<long long>(greeting_ms));
}

const file_case file_cases[] = {
    {"normal_file",
     [](const fs::path& f, const fs::path& d, int*) {
         std::ofstream(f) << (d / "elsewhere").string() << "\nstate\n";
     },
     true},
    {"fifo",
     [](const fs::path& f, const fs::path&, int*) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
     false},
    {"fifo_with_a_writer",
     [](const fs::path& f, const fs::path&, int* writer) {
         ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         *writer = open(f.c_str(), O_RDWR | O_NONBLOCK);
         ASSERT_GE(*writer, 0);
     },
     false},
    {"link_to_a_file",
     [](const fs::path& f, const fs::path& d, int*) { fs::create_symlink(d / "target.txt", f); },
     false},
    {"link_to_dev_zero",
     [](const fs::path& f, const fs::path&, int*) { fs::create_symlink("/dev/zero", f); }, false},
    {"directory", [](const fs::path& f, const fs::path&, int*) { fs::create_directory(f); }, false},
    {"sparse_gigabyte_file",
     [](const fs::path& f, const fs::path&, int*) {
         std::ofstream(f).close();
         fs::resize_file(f, std::uintmax_t{1} << 30);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(kinds, handover_file, ::testing::ValuesIn(file_cases),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
