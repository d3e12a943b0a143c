// What a packager gets: a plain configure that needs no test library, the
// install tree, the Debian package's files and dependencies, and the
// installed program running the whole exchange.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "program_fixture.h"

using namespace e2e;
namespace fs = std::filesystem;

#ifndef VORENDIL_E2E_CMAKE
// The guard looks at the first macro only, so a build that defines VORENDIL_E2E_CMAKE must define
// the other four as well.
#define VORENDIL_E2E_CMAKE "cmake"
#define VORENDIL_E2E_CPACK "cpack"
#define VORENDIL_E2E_BUILD_DIR ""
#define VORENDIL_E2E_SOURCE_DIR ""
#define VORENDIL_E2E_VERSION ""
#endif

namespace {

// Paths are relative to the install prefix. The tests compare the whole set, so a file too many
// fails just as a missing one does, and a newly installed file needs its entry here. The Debian
// test reuses the set with "./usr/" in front.
const std::set<std::string> installed_files = {
    "bin/vorendil",
    "share/applications/vorendil.desktop",
    "share/doc/vorendil/FONT-NOTICE",
    "share/doc/vorendil/README.md",
    "share/doc/vorendil/TERMINAL.md",
    "share/doc/vorendil/changelog.gz",
    "share/doc/vorendil/copyright",
    "share/icons/hicolor/16x16/apps/vorendil.png",
    "share/icons/hicolor/32x32/apps/vorendil.png",
    "share/icons/hicolor/48x48/apps/vorendil.png",
    "share/icons/hicolor/64x64/apps/vorendil.png",
    "share/icons/hicolor/128x128/apps/vorendil.png",
    "share/icons/hicolor/256x256/apps/vorendil.png",
    "share/man/man1/vorendil.1.gz",
    "share/metainfo/example.c_seed_b2e8d951.vorendil.metainfo.xml",
};

// The project's own address, the package's Maintainer.
const std::string maintainer =
    "vorendil maintainers <maintainers@users.noreply.c-seed-b2e8d951.example>";

// Inside single quotes the shell leaves spaces, $ and * alone, so a path stays one word of the
// command.
std::string shell_quoted(const std::string& s) {
    return "'" + s + "'";
}

// A file that can't be opened gives an empty string and no error. Checks that some text is absent
// would then pass, so they need a check for present text beside them.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh directory of the test's own, removed with it.
struct temp_dir {
    temp_dir() {
        // The process id keeps tests running in parallel apart, and the time in milliseconds
        // separates directories made one after another by the same process.
        path = fs::temp_directory_path() /
               ("vorendil-install-" + std::to_string(getpid()) + "-" + std::to_string(now_ms()));
        fs::create_directories(path);
    }
    ~temp_dir() {
        // The overload with an error code doesn't throw on a failed removal; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    // Directories are left out, so an empty one goes unnoticed. The paths are made relative to
    // root to match the form of installed_files.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

::testing::AssertionResult install_into(const fs::path& prefix) {
    std::string log;
    // --prefix overrides the prefix chosen at configure time, so the tree lands in the test's
    // directory. stderr joins the log to show up in the failure message.
    int code = run_command(std::string(VORENDIL_E2E_CMAKE) + " --install " +
                               shell_quoted(VORENDIL_E2E_BUILD_DIR) + " --prefix " +
                               shell_quoted(prefix.string()) + " 2>&1",
                           &log);
    if (code != 0) return ::testing::AssertionFailure() << "cmake --install failed:\n" << log;
    return ::testing::AssertionSuccess();
}

uint32_t be32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Big-endian, as PNG stores its numbers: the bytes 00 00 01 00 give 256. The cast matters
    // where char is signed, as a byte from 0x80 up would otherwise extend its sign over the higher
    // bits. The caller must make sure that four bytes exist at the offset.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST(package, a_plain_configure_needs_neither_googletest_nor_google_benchmark) {
    temp_dir dir;
    std::string log;
    // The two CMAKE_DISABLE_FIND_PACKAGE switches make find_package act as if the library were
    // absent even where it is installed, so a configure that insisted on either would fail here.
    const int code = run_command(std::string(VORENDIL_E2E_CMAKE) + " -S " +
                                     shell_quoted(VORENDIL_E2E_SOURCE_DIR) + " -B " +
                                     shell_quoted((dir.path / "build").string()) +
                                     " -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
                                     " -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON 2>&1",
                                 &log);
    ASSERT_EQ(code, 0) << log;
    const std::string cache = read_file(dir.path / "build" / "CMakeCache.txt");
    // Neither value is passed on the command line above, so the cache shows the project's own
    // defaults.
    EXPECT_NE(cache.find("BUILD_TESTING:BOOL=OFF"), std::string::npos);
    EXPECT_NE(cache.find("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo"), std::string::npos);
}

TEST(package, the_install_tree_holds_program_desktop_file_icons_manual_and_licences) {
    temp_dir dir;
    ASSERT_TRUE(install_into(dir.path));
    EXPECT_EQ(files_under(dir.path), installed_files);

    const std::string desktop = read_file(dir.path / "share/applications/vorendil.desktop");
    for (const char* line : {"Type=Application\n", "Exec=vorendil\n", "Icon=vorendil\n",
                             "StartupWMClass=Vorendil\n", "Terminal=false\n"})
        EXPECT_NE(desktop.find(line), std::string::npos) << line;
    // The validator is optional: without it the line checks above still stand. Where it runs it
    // must both succeed and print nothing, so mere hints fail too.
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        std::string out;
        EXPECT_EQ(run_command("desktop-file-validate " +
                                  shell_quoted(
                                      (dir.path / "share/applications/vorendil.desktop").string()) +
                                  " 2>&1",
                              &out),
                  0)
            << out;
        EXPECT_EQ(out, "");
    }

    for (int size : {16, 32, 48, 64, 128, 256}) {
        const std::string s = std::to_string(size);
        const std::string png =
            read_file(dir.path / ("share/icons/hicolor/" + s + "x" + s + "/apps/vorendil.png"));
        // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data
        // and 4 checksum. ASSERT, because the reads below rely on those bytes being there.
        ASSERT_GT(png.size(), 33u) << size;
        EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << size;
        EXPECT_EQ(png.compare(12, 4, "IHDR"), 0) << size;
        // Width and height open the IHDR data, after 8 bytes of signature, 4 of length and 4 of
        // type: offsets 16 and 20.
        EXPECT_EQ(be32(png, 16), static_cast<uint32_t>(size));
        EXPECT_EQ(be32(png, 20), static_cast<uint32_t>(size));
        // Compressed: a few colours in large areas deflate to a small part
        // of the 4 bytes a pixel the rows hold.
        EXPECT_LT(png.size() * 10, static_cast<size_t>(size * (1 + 4 * size)))
            << size << " x " << size << ": " << png.size() << " bytes";
    }

    std::string manual;
    ASSERT_EQ(run_command("gzip -dc " +
                              shell_quoted((dir.path / "share/man/man1/vorendil.1.gz").string()),
                          &manual),
              0);
    // rfind with position 0 can match only at the very start, so this reads as "starts with"; the
    // checks below use the same form.
    EXPECT_EQ(manual.rfind(".TH VORENDIL 1", 0), 0u) << manual.substr(0, 80);
    // The text searched is the manual's source, not the rendered page, so the hyphens of --help
    // appear there as \-\-.
    for (const char* part :
         {"Alt+Enter", "Pause", "Ctrl+Break", "Closing the window", "\\-\\-help"})
        EXPECT_NE(manual.find(part), std::string::npos) << part;
    // A placeholder still in the text would mean that the template was installed without its
    // values filled in.
    EXPECT_EQ(manual.find("@PROJECT_VERSION@"), std::string::npos);

    EXPECT_NE(manual.find("TERMINAL.md"), std::string::npos);
    EXPECT_EQ(manual.find("docs/TERMINAL.md"), std::string::npos)
        << "the manual sends the reader to the source tree";

    const std::string notice = read_file(dir.path / "share/doc/vorendil/FONT-NOTICE");
    for (const char* part : {"VileR", "CC BY-SA 4.0", "creativecommons.org/licenses/by-sa/4.0"})
        EXPECT_NE(notice.find(part), std::string::npos) << part;
    // Machine-readable, with file patterns, the Expat text and the whole
    // CC BY-SA 4.0 text (Debian's common licences lack it).
    const std::string copyright = read_file(dir.path / "share/doc/vorendil/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u);
    // The leading \n ties a field to the start of a line, so the same words inside a paragraph
    // don't count. The literals are wrapped in std::string because a braced list in a range-for
    // needs one element type, and the first part is built at run time.
    for (const std::string& part :
         {"\nUpstream-Contact: " + maintainer + "\n", std::string("\nFiles: *\n"),
          std::string("\nFiles: usr/bin/vorendil\n"),
          std::string("\nFiles: usr/share/icons/hicolor/*/apps/vorendil.png\n"),
          std::string("\nLicense: Expat\n Permission is hereby granted"),
          std::string("\nLicense: CC-BY-SA-4.0\n Attribution-ShareAlike 4.0 International\n"),
          std::string("Section 8 -- Interpretation."),
          std::string("Section 6 -- Term and Termination.")})
        EXPECT_NE(copyright.find(part), std::string::npos) << part;
    EXPECT_EQ(copyright.find("@VORENDIL_MAINTAINER@"), std::string::npos);

    std::string changelog;
    ASSERT_EQ(run_command("gzip -dc " +
                              shell_quoted((dir.path / "share/doc/vorendil/changelog.gz").string()),
                          &changelog),
              0);
    // The newest entry stands first in a Debian changelog, so this fails when the version is
    // raised without an entry for it.
    EXPECT_EQ(changelog.rfind("vorendil (" VORENDIL_E2E_VERSION ") ", 0), 0u)
        << changelog.substr(0, 80);
    EXPECT_NE(changelog.find("\n -- " + maintainer + "  "), std::string::npos) << changelog;
    EXPECT_EQ(read_file(dir.path / "share/doc/vorendil/README.md").rfind("# Vorendil", 0), 0u);
    EXPECT_NE(read_file(dir.path / "share/doc/vorendil/TERMINAL.md").find("terminal"),
              std::string::npos);

    const fs::path metainfo =
        dir.path / "share/metainfo/example.c_seed_b2e8d951.vorendil.metainfo.xml";
    const std::string meta = read_file(metainfo);
    for (const char* part :
         {"<id>example.c_seed_b2e8d951.vorendil</id>",
          "<launchable type=\"desktop-id\">vorendil.desktop</launchable>",
          "<binary>vorendil</binary>", "<release version=\"" VORENDIL_E2E_VERSION "\""})
        EXPECT_NE(meta.find(part), std::string::npos) << part;
    if (access("/usr/bin/appstreamcli", X_OK) == 0) {
        std::string out;
        EXPECT_EQ(run_command("appstreamcli validate --pedantic --no-net " +
                                  shell_quoted(metainfo.string()) + " 2>&1",
                              &out),
                  0)
            << out;
        // The one remark left: the id is the reverse of a domain under
        // .example, which no registry knows.
        std::istringstream remarks(out);
        // Lines of lower severity pass; an error or a warning is reported with its own text.
        for (std::string line; std::getline(remarks, line);)
            if (line.rfind("E:", 0) == 0 || line.rfind("W:", 0) == 0) ADD_FAILURE() << line;
    }
}

TEST(package, the_debian_package_holds_the_install_tree_and_depends_on_what_is_linked) {
    temp_dir dir;
    std::string log;
    // The working directory and -B both point into the temporary directory, so the package and its
    // staging files stay out of the build tree under test.
    ASSERT_EQ(
        run_command("cd " + shell_quoted(dir.path.string()) + " && " + VORENDIL_E2E_CPACK +
                        " -G DEB --config " +
                        shell_quoted(std::string(VORENDIL_E2E_BUILD_DIR) + "/CPackConfig.cmake") +
                        " -B " + shell_quoted(dir.path.string()) + " 2>&1",
                    &log),
        0)
        << log;
    // The file name carries version and architecture, so the package is found by its extension.
    fs::path deb;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << log;
    EXPECT_EQ(deb.filename().string().rfind("vorendil_", 0), 0u) << deb;

    std::string listing;
    // The package's file tree comes out as a tar stream and is listed without unpacking. tar marks
    // directories with a trailing slash, which the loop below uses to drop them.
    ASSERT_EQ(run_command("dpkg-deb --fsys-tarfile " + shell_quoted(deb.string()) + " | tar -t",
                          &listing),
              0);
    std::set<std::string> files;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.back() != '/') files.insert(line);
    std::set<std::string> expected;
    for (const std::string& f : installed_files) expected.insert("./usr/" + f);
    EXPECT_EQ(files, expected);

    std::string depends;
    ASSERT_EQ(run_command("dpkg-deb -f " + shell_quoted(deb.string()) + " Depends", &depends), 0);
    for (const char* package : {"libc6", "libstdc++6", "libglut3.12", "libglew2.2", "libx11-6",
                                "libxrandr2", "libsdl2-2.0-0", "libglx0", "libtinfo6"})
        EXPECT_TRUE(depends.find(std::string(package) + " ") != std::string::npos ||
                    depends.find(std::string(package) + ",") != std::string::npos)
            << package << " missing from: " << depends;
    // Every dependency names a package that exists (and is installed here,
    // where the program runs).
    std::istringstream items(depends);
    for (std::string item; std::getline(items, item, ',');) {
        // Takes the bare name out of one entry: " libx11-6 (>= 2)" loses its leading blank and is
        // cut at the next one, leaving "libx11-6". Of alternatives joined by | the first is taken.
        std::string name = item.substr(item.find_first_not_of(' '));
        name = name.substr(0, name.find_first_of(" |\n"));
        // The pipeline's status is that of grep, so 0 means the package is fully installed. The
        // single quotes keep the shell from expanding ${Status}, which is meant for dpkg-query.
        EXPECT_EQ(run_command("dpkg-query -W -f='${Status}' " + shell_quoted(name) +
                              " 2>/dev/null | grep -q 'install ok installed'"),
                  0)
            << name;
    }
    std::string fields;
    // Without a field name dpkg-deb prints the whole control record. Package is expected without a
    // leading \n, as it may be the first line; the other fields are tied to a line start.
    ASSERT_EQ(run_command("dpkg-deb -f " + shell_quoted(deb.string()), &fields), 0);
    EXPECT_NE(fields.find("Package: vorendil\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("\nSection: math\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("\nMaintainer: " + maintainer + "\n"), std::string::npos) << fields;
    // The project has no home page.
    EXPECT_EQ(fields.find("\nHomepage:"), std::string::npos) << fields;
}

// The package exactly as a packager builds it (a plain configure, with
// Debian's hardening flags), judged by lintian --pedantic: no error and no
// warning. Built in a directory of its own, two jobs at a time as the test's
// two processors allow; the sanitizer builds skip it, the package being the
// same.
TEST(package, lintian_finds_no_error_and_no_warning_in_the_packagers_package) {
#ifdef VORENDIL_E2E_SANITIZED
    GTEST_SKIP() << "the package is judged in the plain test build";
#endif
    if (access("/usr/bin/lintian", X_OK) != 0) GTEST_SKIP() << "lintian is not installed";
    temp_dir dir;
    const std::string build = (dir.path / "build").string();
    std::string log;
    // No option beyond the generator, so that the package is built from the defaults, which the
    // cache check below confirms for the hardening flags.
    ASSERT_EQ(run_command(std::string(VORENDIL_E2E_CMAKE) + " -S " +
                              shell_quoted(VORENDIL_E2E_SOURCE_DIR) + " -B " + shell_quoted(build) +
                              " -G Ninja 2>&1",
                          &log),
              0)
        << log;
    EXPECT_NE(read_file(dir.path / "build" / "CMakeCache.txt")
                  .find("VORENDIL_DEBIAN_BUILD_FLAGS:BOOL=ON"),
              std::string::npos);
    ASSERT_EQ(run_command(std::string(VORENDIL_E2E_CMAKE) + " --build " + shell_quoted(build) +
                              " -j 2 2>&1",
                          &log),
              0)
        << log;
    ASSERT_EQ(run_command(
                  "cd " + shell_quoted(build) + " && " + VORENDIL_E2E_CPACK + " -G DEB 2>&1", &log),
              0)
        << log;
    // The name is spelled out in full, so a package of another version or architecture fails the
    // next check with the cpack log.
    const std::string deb = build + "/vorendil_" VORENDIL_E2E_VERSION "_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << log;
    std::string tags;
    // The exit status is left unused on purpose of the check below: the verdict comes from the
    // lines tagged E: or W:, while informational and pedantic tags are only printed.
    run_command("lintian --pedantic --display-info " + shell_quoted(deb) + " 2>&1", &tags);
    std::printf("lintian --pedantic:\n%s", tags.c_str());
    std::istringstream lines(tags);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) ADD_FAILURE() << line;
}

// The installed program, run from its installed place.
class installed : public program_test {
  protected:
    void SetUp() override {
        // Installing comes before the base set-up so that the path from program() exists by then.
        // If it fails, ASSERT_TRUE leaves SetUp early, and the framework skips the test body.
        ASSERT_TRUE(install_into(dir.path));
        program_test::SetUp();
    }
    std::string program() override { return (dir.path / "bin" / "vorendil").string(); }
    // Removed when the fixture is destroyed, which is after TearDown, so the installed tree
    // outlasts the test body and its clean-up.
    temp_dir dir;
};

TEST_F(installed, the_installed_program_runs_the_whole_exchange) {
    ASSERT_TRUE(wait_prompt(3));
    s.type("2\n");
    ASSERT_TRUE(wait_prompt(5));
    s.type("3\n");
    ASSERT_TRUE(row_becomes(8, more_question));
    // The sum of the two answers, 2 + 3. The blank in front belongs to the expected text:
    // row_trimmed leaves it in place.
    EXPECT_EQ(s.screen().row_trimmed(7), " 5");
    ASSERT_TRUE(wait_prompt(9));
    s.type("n\n");
    ASSERT_TRUE(row_becomes(10, farewell));
    ASSERT_TRUE(row_becomes(25, end_prompt));
    // The end prompt must be on the screen before this key is sent; the key then lets the program
    // finish, and watch_end waits for the exit.
    s.type(" ", 0);
    ending e = watch_end(scaled(10000), false);
    ASSERT_TRUE(e.exited);
    EXPECT_TRUE(ended_cleanly());
}

} // namespace
