// The hand-over tag of a chaining program at the end of the command line:
// a tag whose 12-character file name leaves the program's directory (a path
// separator) or names a parent (`..`) must be left alone: the file is not
// read, not deleted, and the dialogue starts as usual.
#include <filesystem>
#include <fstream>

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
                         [](const auto& info) { return std::string(info.param).substr(2); });

} // namespace
