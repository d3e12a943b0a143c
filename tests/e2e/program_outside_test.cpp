// The real program attacked from outside: started with its standard
// descriptors closed, its X server killed under it, its X client killed, its
// window destroyed by another client.
#include <climits>
#include <unistd.h>

#include "program_fixture.h"

using namespace e2e;

namespace {

std::string descriptor_target(pid_t pid, int fd) {
    char link[64], target[PATH_MAX] = {};
    std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("(closed)");
}

// exec vorendil <&- >&- 2>&-, with a library asked to talk on stderr.
class closed_streams : public program_test {
  protected:
    void SetUp() override {
        s.set_program_env({{"LIBGL_DEBUG", "verbose"}});
        program_test::SetUp();
    }
    launch_options options() override { return {true}; }
};

TEST_F(closed_streams, the_dialogue_runs_with_descriptors_0_to_2_on_dev_null) {
    ASSERT_TRUE(wait_prompt(3));
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(descriptor_target(s.process().pid(), fd), "/dev/null") << "descriptor " << fd;
    s.type("3\n");
    ASSERT_TRUE(wait_prompt(5));
    s.type("4\n");
    ASSERT_TRUE(row_becomes(7, " 7"));
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(10000)));
    EXPECT_TRUE(ended_cleanly());
}

} // namespace
