// The real program attacked from outside: started with its standard
// descriptors closed, its X server killed under it, its X client killed, its
// window destroyed by another client.
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "outside_fixture.h"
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

namespace {

using lost_display = outside_at;

TEST_P(lost_display, killing_the_server_ends_with_code_1_and_one_line) {
    kill_server_runs(2);
}

INSTANTIATE_TEST_SUITE_P(at, lost_display,
                         ::testing::Values(moment::prompt, moment::ending_prompt, moment::paused,
                                           moment::error_box),
                         moment_name);

} // namespace

namespace {

using outside = outside_test;

TEST_F(outside, killing_the_server_during_start_up_ends_with_code_1_and_one_line) {
    kill_server_during_start_up(20);
}

// XKillClient of the window's owner: the server closes the program's
// connection, which is the same lost connection as a dying server.
TEST_F(outside, killing_the_window_client_ends_with_code_1_and_one_line) {
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(reach(moment::prompt));
        int64_t at = now_ms(), took = 0;
        s->x().kill_client(s->window());
        ASSERT_TRUE(ends_with(1, display_lost_line(s->display_name()), at, scaled(1000), &took))
            << "run " << run;
        std::printf("client killed: ended after %lld ms\n", static_cast<long long>(took));
    }
}

// The box's client killed, then the window's a moment later: the box fails
// while the display still takes new connections (as when a server has
// started again under the same display name). The end is still the lost
// connection's alone, without the box's text.
TEST_F(outside, killing_the_box_client_then_the_window_client_ends_with_code_1_and_one_line) {
    if (faults_path().empty()) GTEST_SKIP() << "vorendil_faults is not built (the box needs it)";
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(reach(moment::error_box)) << "run " << run;
        const XID_t box = s->wait_box("Unhandled Error #5", scaled(10000));
        ASSERT_NE(box, 0u);
        int64_t at = now_ms(), took = 0;
        s->x().kill_client(box);
        sleep_ms(50);
        s->x().kill_client(s->window());
        ASSERT_TRUE(ends_with(1, display_lost_line(s->display_name()), at, scaled(1000), &took))
            << "run " << run;
        std::printf("box client, then window client killed: ended after %lld ms\n",
                    static_cast<long long>(took));
    }
}

TEST_F(outside, killing_the_window_client_during_a_key_flood_ends_with_code_1_and_one_line) {
    kill_client_during_flood_runs(6);
}

// Another client destroys the window: the end of a close request, code 0.
TEST_F(outside, a_window_destroyed_by_another_client_ends_with_code_0) {
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(reach(moment::prompt));
        int64_t at = now_ms(), took = 0;
        s->x().destroy_window(s->window());
        ASSERT_TRUE(ends_with(0, "", at, scaled(1000), &took)) << "run " << run;
        std::printf("window destroyed: ended after %lld ms\n", static_cast<long long>(took));
    }
}

} // namespace

namespace {

// TZ naming a file that is not one to read local time from: the program
// starts, says so in one line, and runs on the system's local time.
TEST(odd_time_zone, a_tz_naming_a_fifo_a_directory_or_a_device_is_dropped_with_one_line) {
    char dir_template[] = "/tmp/vorendil-tz-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string fifo = dir + "/fifo", folder = dir + "/folder", zero = dir + "/zero";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    struct tz_case {
        std::string tz, path;
    };
    const tz_case cases[] = {{":" + fifo, fifo}, {folder, folder}, {":" + zero, zero}};
    for (const tz_case& c : cases) {
        SCOPED_TRACE("TZ=" + c.tz);
        session s;
        s.set_program_env({{"TZ", c.tz}});
        std::string error;
        ASSERT_TRUE(s.start(program_path(), {}, &error)) << error;
        ASSERT_TRUE(row_becomes(s, 1, title_text));
        s.close_window();
        ASSERT_TRUE(s.process().wait_exit(scaled(5000)));
        EXPECT_EQ(s.process().exit_code(), 0);
        EXPECT_EQ(s.process().error_output(),
                  "vorendil: TZ=\"" + c.tz + "\" names \"" + c.path +
                      "\", which is not a regular file; local time is the system's\n");
    }
    run_command("rm -rf '" + dir + "'");
}

} // namespace
