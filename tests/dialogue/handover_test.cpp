/*
 * Checks the start-up hand-over, in which a command line ending in a tag and a file name makes
 * run_handover_check read a directory from that file, change to it, delete the file and cut the
 * tag off. The name rule and the first-line rule are tested directly, the rest through a fixture
 * that works inside a fresh temporary folder, because the file names are relative. The command
 * line goes in and comes back through process_state, and the directory change is read from the
 * fake, not from the process. A command line has to be set before the check runs.
 */
#include "base/process_state.h"
#include "dialogue/handover.h"
#include "runtime/runtime_fixture.h"
#include "runtime/startup.h"
#include "strings/string_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct name_case {
    const char* name;
    bool accepted;
};

// An accepted name is "chain", three letters or digits and ".tmp", in that case. The refused ones
// include separators and dots in the three free places, two or four characters there, and a
// capital in the fixed parts.
const name_case name_cases[] = {
    {"chainA1b.tmp", true},  {"chain000.tmp", true},   {"chainzzz.tmp", true},
    {"chain/...tmp", false}, {"chain..x.tmp", false},  {"chain\\ab.tmp", false},
    {"chain_ab.tmp", false}, {"chain a.tmp", false},   {"Chain123.tmp", false},
    {"chain12.tmp", false},  {"chain1234.tmp", false}, {"chain123.TMP", false},
};

class handover_name : public ::testing::TestWithParam<name_case> {};

TEST_P(handover_name, only_chain_three_letters_or_digits_tmp) {
    std::string n = GetParam().name;
    EXPECT_EQ(is_handover_file_name(n.data(), static_cast<int32_t>(n.size())), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(names, handover_name, ::testing::ValuesIn(name_cases));

// A carriage return before the line feed goes too, and a missing line end is accepted. An empty
// first line gives an empty result; the second line is not used in its place.
TEST(handover_directory, is_the_first_line_without_its_line_end) {
    EXPECT_EQ(handover_directory("/home/user/games\nscreen state\n"), "/home/user/games");
    EXPECT_EQ(handover_directory("C:\\games\r\n"), "C:\\games");
    EXPECT_EQ(handover_directory("/only/line"), "/only/line");
    EXPECT_EQ(handover_directory(""), "");
    EXPECT_EQ(handover_directory("\nsomething"), "");
}

// The descriptor's length bounds the text, so a NUL inside it would be kept and none is needed
// after it.
std::string text_of(const string_descriptor* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

class handover_check : public runtime_test {
  protected:
    void SetUp() override {
        runtime_test::SetUp();
        runtime_static_init();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/vorendil-handover-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous = here;
        // The current directory belongs to the whole process, so the old one is kept for TearDown.
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }
    // Leaves the folder before deleting it, so that the next test does not start in a directory
    // that is gone.
    void TearDown() override {
        (void)!chdir(previous.c_str());
        std::string command = "rm -rf '" + folder + "'";
        (void)!std::system(command.c_str());
    }
    void set_command_line(const std::string& text) {
        string_descriptor* line = string_new(static_cast<int32_t>(text.size()), 0);
        // copy writes no terminating NUL; the length given to string_new is the exact size of the
        // text.
        text.copy(reinterpret_cast<char*>(line->text), text.size());
        process_state.command_line = line;
    }
    // access follows links, so this tells whether the target exists. The file-kind test uses lstat
    // instead.
    static bool exists(const char* name) { return access(name, F_OK) == 0; }
    std::string folder, previous;
};

const std::string tag = "(unique-tag:=/@*$+-)";

// The blank before the tag goes with it: "first second " plus tag and name leaves "first second".
// The blank inside the directory's name is kept, and the file's second line plays no part.
TEST_F(handover_check, reads_deletes_the_file_enters_its_directory_and_strips_the_tag) {
    std::ofstream("chainA1b.tmp") << "/srv/other place\nsaved screen\n";
    set_command_line("first second " + tag + "chainA1b.tmp");
    run_handover_check();
    EXPECT_EQ(text_of(process_state.command_line), "first second");
    EXPECT_FALSE(exists("chainA1b.tmp"));
    EXPECT_EQ(fake->last_directory(), "/srv/other place");
}

TEST_F(handover_check, tag_alone_leaves_an_empty_command_line) {
    std::ofstream("chain007.tmp") << "/srv\n";
    set_command_line(tag + "chain007.tmp");
    run_handover_check();
    EXPECT_EQ(process_state.command_line->length, 0);
}

// "unchanged" is planted in the fake beforehand, so any directory change by the check would
// replace it.
TEST_F(handover_check, missing_file_still_strips_the_tag_and_keeps_the_directory) {
    set_command_line("x " + tag + "chain123.tmp");
    fake->change_directory("unchanged");
    run_handover_check();
    EXPECT_EQ(text_of(process_state.command_line), "x");
    EXPECT_EQ(fake->last_directory(), "unchanged");
}

TEST_F(handover_check, empty_first_line_changes_no_directory) {
    std::ofstream("chain123.tmp") << "\nrest\n";
    fake->change_directory("unchanged");
    set_command_line(tag + "chain123.tmp");
    run_handover_check();
    EXPECT_EQ(fake->last_directory(), "unchanged");
}

// Whatever else may carry the hand-over name: the check must neither hang
// nor read more than a line, follow a link, or delete anything but the one
// regular file; the tag goes in every case.
struct file_case {
    const char* label;
    void (*make)(const char* name); // puts something under the name
    bool taken;                     // read and deleted
    const char* directory;          // changed to; "unchanged" when not
};

// gtest finds this by argument type and prints the label where it would otherwise print the
// struct's bytes.
void PrintTo(const file_case& c, std::ostream* os) {
    *os << c.label;
}

// Global because the table's lambdas become plain function pointers and so cannot capture
// anything; -1 means none is open.
int fifo_writer = -1;

// A row taken but "unchanged" is possible: the file with a NUL in its first line is read and
// deleted, yet leads nowhere. Its string needs the explicit count of 10, as the constructor would
// otherwise stop at the NUL.
const file_case file_cases[] = {
    {"normal_file", [](const char* n) { std::ofstream(n) << "/srv/other place\nstate\n"; }, true,
     "/srv/other place"},
    {"fifo", [](const char* n) { ASSERT_EQ(mkfifo(n, 0600), 0); }, false, "unchanged"},
    {"fifo_with_a_writer",
     [](const char* n) {
         ASSERT_EQ(mkfifo(n, 0600), 0);
         // Opening for reading and writing succeeds on Linux without a partner. While this
         // descriptor is open a reader gets no end of file, so a blocking read would wait without
         // end.
         fifo_writer = open(n, O_RDWR | O_NONBLOCK); // holds the FIFO open for writing
         ASSERT_GE(fifo_writer, 0);
     },
     false, "unchanged"},
    {"link_to_a_file",
     [](const char* n) {
         std::ofstream("other.txt") << "/srv/through the link\n";
         ASSERT_EQ(symlink("other.txt", n), 0);
     },
     false, "unchanged"},
    {"link_to_dev_zero", [](const char* n) { ASSERT_EQ(symlink("/dev/zero", n), 0); }, false,
     "unchanged"},
    {"directory", [](const char* n) { ASSERT_EQ(mkdir(n, 0700), 0); }, false, "unchanged"},
    {"sparse_gigabyte_file",
     [](const char* n) {
         int fd = open(n, O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         // Sets the size to 2^30 bytes without writing data: the file reads as zeros with no line
         // end anywhere.
         ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
         close(fd);
     },
     false, "unchanged"},
    {"first_line_longer_than_a_path",
     [](const char* n) { std::ofstream(n) << std::string(5000, 'a') << "\n"; }, false, "unchanged"},
    {"nul_in_the_first_line",
     [](const char* n) { std::ofstream(n) << std::string("/srv\0more\n", 10); }, true, "unchanged"},
};

class handover_file : public handover_check, public ::testing::WithParamInterface<file_case> {
  protected:
    void TearDown() override {
        if (fifo_writer >= 0) close(fifo_writer);
        fifo_writer = -1;
        handover_check::TearDown();
    }
};

// The check runs on a thread of its own, so a hang shows as a failure after about 3 s and does not
// stop the whole suite.
TEST_P(handover_file, is_taken_only_when_it_is_a_regular_file_and_never_hangs) {
    const char* name = "chainA1b.tmp";
    GetParam().make(name);
    // An ASSERT inside a table lambda returns from the lambda alone, so its failure has to be
    // looked for here.
    if (HasFatalFailure()) return;
    fake->change_directory("unchanged");
    set_command_line("x " + tag + name);
    std::atomic<bool> done{false};
    std::thread check([&] {
        run_handover_check();
        done.store(true);
    });
    for (int waited = 0; !done.load() && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done.load()) << "the check still runs after 3 s";
    if (!done.load()) {
        // Let a check blocked on the FIFO go: a writer that comes and goes.
        if (fifo_writer >= 0) close(fifo_writer), fifo_writer = -1;
        // Without a reader this open fails at once because of O_NONBLOCK. With one, it completes
        // the reader's waiting open, and the close then gives it end of file.
        int w = open(name, O_WRONLY | O_NONBLOCK);
        if (w >= 0) close(w);
    }
    // The join comes before the results are read, so the check can no longer be changing them.
    check.join();
    EXPECT_EQ(text_of(process_state.command_line), "x");
    EXPECT_EQ(fake->last_directory(), GetParam().directory);
    struct stat st {};
    // lstat looks at the link itself, so a link left in place counts as present whatever it points
    // to.
    EXPECT_EQ(lstat(name, &st) != 0, GetParam().taken)
        << (GetParam().taken ? "the file was left behind" : "something else was deleted");
    if (std::string(GetParam().label) == "link_to_a_file") {
        std::ifstream target("other.txt");
        std::string line;
        EXPECT_TRUE(std::getline(target, line)) << "the link's target was deleted";
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, handover_file, ::testing::ValuesIn(file_cases),
                         [](const auto& test) { return std::string(test.param.label); });

struct untouched_case {
    const char* label;
    std::string line;
};

class handover_untouched : public handover_check,
                           public ::testing::WithParamInterface<untouched_case> {};

// The file does exist under an acceptable name, so finding it afterwards shows that the check
// declined, not that it had nothing to delete.
TEST_P(handover_untouched, leaves_command_line_directory_and_files_alone) {
    std::ofstream("chainA1b.tmp") << "/srv\n";
    fake->change_directory("unchanged");
    set_command_line(GetParam().line);
    int32_t length = process_state.command_line->length;
    run_handover_check();
    EXPECT_EQ(text_of(process_state.command_line), GetParam().line);
    EXPECT_EQ(process_state.command_line->length, length);
    EXPECT_EQ(fake->last_directory(), "unchanged");
    EXPECT_TRUE(exists("chainA1b.tmp"));
}

// Near misses of a valid line: the other tag differs in its last sign but one, "_" for "-", and
// the other extension in its last letter. The short line is a good file name with no tag before
// it.
const untouched_case untouched_cases[] = {
    {"no_arguments", ""},
    {"short", "chainA1b.tmp"},
    {"other_extension", "a " + tag + "chainA1b.tmq"},
    {"other_tag", "a (unique-tag:=/@*$+_)chainA1b.tmp"},
    {"path_in_name", tag + "chain/...tmp"},
    {"parent_in_name", tag + "chain..a.tmp"},
    {"backslash_in_name", tag + "chain\\ab.tmp"},
    {"tag_not_at_the_end", tag + "chainA1b.tmp x"},
};

INSTANTIATE_TEST_SUITE_P(lines, handover_untouched, ::testing::ValuesIn(untouched_cases),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
