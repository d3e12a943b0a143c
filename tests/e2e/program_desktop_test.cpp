// The program as a desktop user meets it under real window managers: its
// identity read back with Xlib, closing, maximising and full screen under
// openbox, a tiling i3 that imposes its own size, and the placement without
// any window manager.
#include "icon_picture.h"
#include "picture_checks.h"
#include "program_fixture.h"
#include "screen/fonts.h"

// After GoogleTest, whose names Xlib's macros (None) would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <fstream>

using namespace e2e;

namespace {

// Fixture for the tests that need a window manager or the bare screen. A test calls start first,
// which fills frame, the reference picture for every scaled comparison. Managers and the program
// act in their own time, so the helpers poll against a deadline instead of looking once.
// GoogleTest makes a new fixture object for each test, so each has its own session.
class desktop : public ::testing::Test {
  protected:
    // Anything on standard error fails the test, even when its body passed. The program is ended
    // first, so that the text read is all it wrote.
    void TearDown() override {
        if (s.process().running()) s.process().kill_now();
        std::string err = s.process().error_output();
        if (!err.empty()) ADD_FAILURE() << "the program wrote to standard error:\n" << err;
    }
    // Xvfb, the window manager (none when empty), then the program with its
    // title screen and first prompt up.
    void start(const std::vector<std::string>& manager, const std::vector<std::string>& args = {}) {
        // The ASSERT macros return from the function they stand in without a value, so a helper
        // that uses them has to return void.
        std::string error;
        ASSERT_TRUE(s.start_server(&error)) << error;
        // The manager must be up before the program is launched, so that it is already there to
        // handle the window's first mapping.
        if (!manager.empty()) {
            ASSERT_TRUE(s.start_window_manager(manager, &error)) << error;
        }
        ASSERT_TRUE(s.launch(program_path(), args, &error)) << error;
        text_screen last;
        ASSERT_TRUE(s.wait_row(3, "?", scaled(10000), &last)) << last.dump();
        // Taken only after the prompt has appeared, so the reference holds the title, the question
        // and the prompt. The row check below keeps a wrong picture from becoming the measure for
        // later comparisons.
        ASSERT_TRUE(s.capture(&frame));
        ASSERT_EQ(row_mismatches(frame, s.font(), 1, title_text, 7), 0);
    }
    // A tool run against the test's server (wmctrl, i3-msg).
    int tool(const std::string& command) {
        // The command passes through a shell, which applies the DISPLAY prefix and the
        // redirections, so quotes inside command are the shell's to interpret. The output is
        // thrown away and only the status counts.
        return run_command("DISPLAY=" + s.display_name() + " " + command + " >/dev/null 2>&1");
    }
    // Hexadecimal with 0x, the form that wmctrl -i accepts in place of a title.
    std::string window_id() {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", s.window());
        return id;
    }
    // Returns the last geometry seen whether or not ok came to hold, so a caller has to check the
    // result itself. The do loop guarantees one look even with no time left.
    window_geometry wait_geometry(const std::function<bool(const window_geometry&)>& ok,
                                  int timeout_ms = 5000) {
        int64_t deadline = now_ms() + scaled(timeout_ms);
        window_geometry g;
        do {
            g = s.x().geometry(s.window());
            if (ok(g)) break;
            sleep_ms(10);
        } while (now_ms() < deadline);
        return g;
    }
    window_geometry wait_size(int w, int h) {
        return wait_geometry(
            [&](const window_geometry& g) { return g.width == w && g.height == h; });
    }
    // Polls the whole screen until ok holds.
    bool wait_screen_picture(const std::function<bool(const image&)>& ok, image* last) {
        int64_t deadline = now_ms() + scaled(5000);
        do {
            // A failed capture counts as not yet. The picture last looked at stays in last, so a
            // failing test can say how far off it was.
            if (s.x().capture(s.x().root(), last) && ok(*last)) return true;
            sleep_ms(20);
        } while (now_ms() < deadline);
        return false;
    }
    // The window shows the frame pixel for pixel again.
    ::testing::AssertionResult shows_frame_exactly() {
        image win;
        int64_t deadline = now_ms() + scaled(5000);
        do {
            // Judged by the width and two rows of text, the title and the first question. The
            // prompt's row is left out. The width is tested first, so rows are compared only in a
            // picture of the frame's own width.
            if (s.x().capture(s.window(), &win) && win.width == 640 &&
                row_mismatches(win, s.font(), 1, title_text, 7) == 0 &&
                row_mismatches(win, s.font(), 2, first_question, 7) == 0)
                return ::testing::AssertionSuccess();
            sleep_ms(20);
        } while (now_ms() < deadline);
        return ::testing::AssertionFailure()
               << "the window does not show the frame at 640 x 400; it is " << win.width << " x "
               << win.height;
    }
    // The frame fills a w x h area at (x, y) of picture with its aspect kept:
    // scaled into the middle, black bars on the two other sides.
    ::testing::AssertionResult fitted(const image& picture, int x, int y, int w, int h) {
        // The frame's shape, 1.6. An area of 1280 x 1024 has 1.25, so the width is the limit: fh =
        // 1280 / 1.6 = 800 and fy = 512 - 400 = 112. An area of 1920 x 1080 has about 1.78, so the
        // height is the limit: fw = 1.6 * 1080 = 1728 and fx = 960 - 864 = 96.
        const float aspect = 640.0f / 400.0f;
        int fx = x, fy = y, fw = w, fh = h;
        if (static_cast<float>(w) / static_cast<float>(h) <= aspect) {
            fh = static_cast<int>(static_cast<float>(w) / aspect + 0.5f);
            // The halves are taken separately, which matters when a size is odd: h = 1000 and fh =
            // 801 give an offset of 100, where (h - fh) / 2 would give 99. The samples below
            // depend on this offset.
            fy = y + h / 2 - fh / 2;
        } else {
            fw = static_cast<int>(aspect * static_cast<float>(h) + 0.5f);
            fx = x + w / 2 - fw / 2;
        }
        stretch_check c = stretched(picture, frame, fx, fy, fw, fh);
        if (!c.ok())
            return ::testing::AssertionFailure()
                   << c.differ << " of " << c.lit << " samples differ from the frame fitted into "
                   << fw << " x " << fh << " at " << fx << "," << fy;
        // Smoothing blends neighbouring colours into ones outside the palette, so a single such
        // pixel shows that the picture was filtered. The whole picture is searched, not just the
        // fitted part, so it must hold nothing but the program's own drawing.
        if (count_not_palette(picture, s.font()) != 0)
            return ::testing::AssertionFailure() << "the fitted picture is not sharp";
        // One pair of rectangles serves both cases. With fx == x the bars lie above and below: for
        // 1280 x 1024 these are rows 0 to 111 and 912 to 1023 at full width. With fy == y they lie
        // left and right at full height.
        if (!all_black(picture, x, y, fx == x ? x + w - 1 : fx - 1, fy == y ? y + h - 1 : fy - 1) ||
            !all_black(picture, fx == x ? x : fx + fw, fy == y ? y : fy + fh, x + w - 1, y + h - 1))
            return ::testing::AssertionFailure() << "the bars are not black";
        return ::testing::AssertionSuccess();
    }

    session s;
    image frame; // the first prompt at 640 x 400
};

// --------------------------------------------------------------- properties

std::string utf8_property(Display* d, Window w, const char* name, Atom* type_seen) {
    // Asks for any type and hands the type back through type_seen, so the caller can check it
    // apart from the text. A property that is not set leaves the type None and the text empty.
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    *type_seen = type;
    return out;
}

// Reads a property of 32-bit items, such as atoms, numbers or icon pixels. The result is empty
// when the property is missing or has another format.
std::vector<long> long_property(Display* d, Window w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // The length is counted in 32-bit units, so 1 << 22 allows 16 MiB. The five icon sizes
    // together need 24074 items.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 22, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands out format 32 items as C longs, which are 8 bytes wide on 64-bit Linux, so
        // reading them as 32-bit integers would go wrong there.
        const long* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + n);
    }
    // Outside the branch above, because data can be set even when the format was not 32.
    if (data) XFree(data);
    return out;
}

// Draws the icon afresh from its layout, the glyphs and the palette, to compare with what the
// window carries. A size without a layout yields a default icon_picture, which the caller's check
// of want.size is there to catch.
icon_picture expected_icon(int size) {
    for (const icon_layout& l : icon_layouts())
        if (l.size == size)
            return draw_icon(l, builtin_glyphs_8x8, builtin_glyphs_8x16, builtin_vga_palette);
    return {};
}

using under_openbox = desktop;

TEST_F(under_openbox, class_names_type_command_icon_and_hints_are_read_back) {
    // The argument with a space in it shows that WM_COMMAND keeps the words apart: joined and
    // split again, it would come back as two.
    start({"openbox"}, {"a", "b c"});
    Display* d = s.x().display();
    const Window w = s.window();

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d, w, &hint));
    EXPECT_STREQ(hint.res_name, "vorendil");
    EXPECT_STREQ(hint.res_class, "Vorendil");
    // XGetClassHint allocates the two strings separately, so each is freed by itself.
    XFree(hint.res_name);
    XFree(hint.res_class);

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(d, w, &name));
    EXPECT_STREQ(name, "Untitled");
    XFree(name);
    Atom type = None;
    EXPECT_EQ(utf8_property(d, w, "_NET_WM_NAME", &type), "Untitled");
    EXPECT_EQ(type, XInternAtom(d, "UTF8_STRING", False));

    // Compared as a whole list, so a second type next to the normal one would fail too.
    EXPECT_EQ(
        long_property(d, w, "_NET_WM_WINDOW_TYPE"),
        std::vector<long>{static_cast<long>(XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False))});
    char** command = nullptr;
    int words = 0;
    ASSERT_TRUE(XGetCommand(d, w, &command, &words));
    EXPECT_EQ(std::vector<std::string>(command, command + words),
              (std::vector<std::string>{program_path(), "a", "b c"}));
    // Frees the array and all its strings in one call.
    XFreeStringList(command);
    EXPECT_EQ(long_property(d, w, "_NET_WM_PID"),
              std::vector<long>{static_cast<long>(s.process().pid())});

    // _NET_WM_ICON: width, height, pixels, for every size up to 128. It
    // follows the first frame, so it may come a moment after the prompt.
    std::vector<long> icon = long_property(d, w, "_NET_WM_ICON");
    for (const int64_t deadline = now_ms() + scaled(5000); icon.empty() && now_ms() < deadline;) {
        sleep_ms(10);
        icon = long_property(d, w, "_NET_WM_ICON");
    }
    std::vector<int> sizes;
    // Walks the icons laid end to end, each with two header values before its pixels. The 16-pixel
    // icon takes 2 + 256 values, so the next one starts at 258.
    for (size_t at = 0; at + 2 <= icon.size();) {
        const int width = static_cast<int>(icon[at]), height = static_cast<int>(icon[at + 1]);
        ASSERT_EQ(width, height);
        // Has to come before the pixel loop, which would otherwise read past the end of a property
        // cut short.
        ASSERT_LE(at + 2 + static_cast<size_t>(width * height), icon.size());
        icon_picture want = expected_icon(width);
        ASSERT_EQ(want.size, width);
        // The cast keeps the low 32 bits of each long, so the upper half of a 64-bit long plays no
        // part in the comparison.
        for (size_t i = 0; i < static_cast<size_t>(width * height); ++i)
            ASSERT_EQ(static_cast<uint32_t>(icon[at + 2 + i]), want.argb[i])
                << width << "-pixel icon, pixel " << i;
        sizes.push_back(width);
        at += 2 + static_cast<size_t>(width * height);
    }
    // The order counts as well as the set: smallest first, each size once.
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));

    // WM_HINTS: input, and the 32-pixel icon as a pixmap.
    XWMHints* wm = XGetWMHints(d, w);
    ASSERT_NE(wm, nullptr);
    EXPECT_TRUE(wm->flags & InputHint);
    EXPECT_TRUE(wm->input);
    // The pixmap field means something only when its flag is set, so the test stops here if it is
    // not.
    ASSERT_TRUE(wm->flags & IconPixmapHint);
    Window root = 0;
    int px = 0, py = 0;
    unsigned pw = 0, ph = 0, border = 0, depth = 0;
    // A pixmap is a drawable, so its size can be asked for like a window's. It is checked before
    // XGetImage, since asking for an area outside the pixmap is an X protocol error.
    ASSERT_TRUE(XGetGeometry(d, wm->icon_pixmap, &root, &px, &py, &pw, &ph, &border, &depth));
    ASSERT_EQ(pw, 32u);
    ASSERT_EQ(ph, 32u);
    XImage* pixels = XGetImage(d, wm->icon_pixmap, 0, 0, 32, 32, AllPlanes, ZPixmap);
    ASSERT_NE(pixels, nullptr);
    icon_picture want = expected_icon(32);
    int differ = 0;
    // The mask drops the alpha byte of the argb value and compares red, green and blue only.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            differ += (XGetPixel(pixels, x, y) & 0xFFFFFF) != (want.at(x, y) & 0xFFFFFF);
    EXPECT_EQ(differ, 0);
    XDestroyImage(pixels);
    XFree(wm);

    // Fixed size, no position asked for: the window manager places it.
    XSizeHints size{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &size, &supplied));
    // Equal minimum and maximum sizes are how a client tells a window manager that its window
    // cannot be resized.
    EXPECT_TRUE(size.flags & PMinSize);
    EXPECT_TRUE(size.flags & PMaxSize);
    EXPECT_EQ(size.min_width, 640);
    EXPECT_EQ(size.max_width, 640);
    EXPECT_EQ(size.min_height, 400);
    EXPECT_EQ(size.max_height, 400);
    EXPECT_FALSE(size.flags & (USPosition | PPosition));

    // wmctrl lists it by its class.
    std::string list;
    ASSERT_EQ(run_command("DISPLAY=" + s.display_name() + " wmctrl -lx", &list), 0);
    EXPECT_NE(list.find("vorendil.Vorendil"), std::string::npos) << list;
}

TEST_F(under_openbox, closing_through_the_window_manager_ends_with_code_0) {
    start({"openbox"});
    // Asks the manager to close the window, as its close button would, instead of killing the
    // client.
    ASSERT_EQ(tool("wmctrl -i -c " + window_id()), 0);
    // The exit code and signal are looked at only once the process is known to have ended.
    ASSERT_TRUE(s.process().wait_exit(scaled(10000))) << "still running after the close";
    EXPECT_EQ(s.process().term_signal(), 0);
    EXPECT_EQ(s.process().exit_code(), 0);
}

TEST_F(under_openbox, a_maximise_is_undone) {
    start({"openbox"});
    const window_geometry before = s.x().geometry(s.window());
    ASSERT_EQ(tool("wmctrl -i -r " + window_id() + " -b add,maximized_vert,maximized_horz"), 0);
    // Give the manager its chance to make the window larger.
    wait_geometry([](const window_geometry& g) { return g.width != 640 || g.height != 400; }, 1000);
    // Without the wait above, this would be satisfied at once by the size from before the
    // maximise. That wait's result is ignored because the program may undo the change between two
    // looks.
    window_geometry g = wait_size(640, 400);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    EXPECT_TRUE(shows_frame_exactly());
    EXPECT_EQ(g.x, before.x);
    EXPECT_EQ(g.y, before.y);
}

TEST_F(under_openbox, alt_enter_covers_the_screen_and_comes_back_to_640_by_400_where_it_was) {
    start({"openbox"});
    const int sw = s.x().screen_width(), sh = s.x().screen_height();
    const window_geometry before = s.x().geometry(s.window());
    // Key events go to the window that has the focus, so it is set before the keys are tapped.
    s.x().focus(s.window());
    s.x().tap_with(XK_Alt_L, XK_Return);
    // The size and the place can come in two steps from the manager.
    window_geometry g = wait_geometry([&](const window_geometry& w) {
        // Size and place are waited for together, so that a window already enlarged but not yet
        // moved does not end the wait.
        return w.width == sw && w.height == sh && w.x == 0 && w.y == 0;
    });
    ASSERT_EQ(g.width, sw);
    ASSERT_EQ(g.height, sh);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    image screen;
    // The first full-screen mode ignores the aspect, so the frame is compared as stretched over
    // the entire screen and not as fitted with bars.
    EXPECT_TRUE(wait_screen_picture(
        [&](const image& i) { return stretched(i, frame, 0, 0, sw, sh).ok(); }, &screen))
        << stretched(screen, frame, 0, 0, sw, sh).differ
        << " samples differ from the frame stretched over the screen";
    // Smoothed, aspect kept, aspect kept and smoothed, windowed.
    for (int i = 0; i < 4; ++i) {
        // With the press above this makes five, one full round of the modes. The focus is set anew
        // and a pause left each time, so that one switch can settle before the next.
        s.x().focus(s.window());
        s.x().tap_with(XK_Alt_L, XK_Return);
        sleep_ms(scaled(150));
    }
    g = wait_size(640, 400);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    // Waited for separately, since the old size can be back before the old position.
    g = wait_geometry(
        [&](const window_geometry& now) { return now.x == before.x && now.y == before.y; });
    EXPECT_EQ(g.x, before.x) << "back where it was";
    EXPECT_EQ(g.y, before.y) << "back where it was";
    EXPECT_TRUE(shows_frame_exactly());
}

TEST_F(under_openbox, the_managers_own_full_screen_shows_the_frame_fitted_with_bars) {
    start({"openbox"});
    const int sw = s.x().screen_width(), sh = s.x().screen_height();
    const window_geometry before = s.x().geometry(s.window());
    // Here the manager makes the window full screen without the program's own Alt+Enter, and the
    // picture expected is the fitted one with bars, not the stretched one.
    ASSERT_EQ(tool("wmctrl -i -r " + window_id() + " -b add,fullscreen"), 0);
    window_geometry g = wait_size(sw, sh);
    ASSERT_EQ(g.width, sw) << "the window does not cover the screen";
    ASSERT_EQ(g.height, sh);
    image screen;
    EXPECT_TRUE(
        wait_screen_picture([&](const image& i) { return fitted(i, 0, 0, sw, sh); }, &screen))
        << fitted(screen, 0, 0, sw, sh).message();

    ASSERT_EQ(tool("wmctrl -i -r " + window_id() + " -b remove,fullscreen"), 0);
    g = wait_size(640, 400);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    EXPECT_TRUE(shows_frame_exactly());
    g = wait_geometry(
        [&](const window_geometry& now) { return now.x == before.x && now.y == before.y; });
    EXPECT_EQ(g.x, before.x);
    EXPECT_EQ(g.y, before.y);
}

// ------------------------------------------------------------------------ i3

class under_i3 : public desktop {
  protected:
    void start_i3() {
        // The process id keeps test processes running side by side from sharing a file.
        config = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                 "/vorendil-i3-" + std::to_string(getpid()) + ".conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before i3 starts. The configuration binds no keys, so i3 does not take Alt+Enter away
        // from the program.
        std::ofstream(config) << "# i3 config file (v4)\nfont fixed\n";
        start({"i3", "-c", config});
    }
    void TearDown() override {
        // Called explicitly because this override replaces the base version, which ends the
        // program and checks its standard error.
        desktop::TearDown();
        std::remove(config.c_str());
    }
    std::string config;
};

TEST_F(under_i3, the_fixed_size_window_floats_at_640_by_400) {
    start_i3();
    // Tiled it would cover the workspace: i3 saw the fixed size before the
    // window was first mapped.
    window_geometry g = s.x().geometry(s.window());
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 400);
    EXPECT_TRUE(shows_frame_exactly());
}

TEST_F(under_i3, tiled_the_picture_fills_the_window_with_its_aspect_kept) {
    start_i3();
    // The single quotes carry the brackets and double quotes through the shell to i3-msg
    // unchanged.
    ASSERT_EQ(tool("i3-msg '[class=\"Vorendil\"] floating disable'"), 0);
    window_geometry g = wait_geometry(
        [](const window_geometry& now) { return now.width > 640 && now.height > 400; });
    ASSERT_GT(g.width, 640) << "i3 did not tile the window";
    ASSERT_GT(g.height, 400);
    image win;
    // The window itself is captured, not the root, so the area starts at 0,0 wherever i3 put the
    // tile.
    auto fills = [&](const image& i) { return fitted(i, 0, 0, g.width, g.height); };
    int64_t deadline = now_ms() + scaled(5000);
    while (!(s.x().capture(s.window(), &win) && fills(win)) && now_ms() < deadline) sleep_ms(20);
    EXPECT_TRUE(fills(win)) << fills(win).message();
    // The program cannot undo the tiling, and does not fight it.
    sleep_ms(scaled(300));
    // A program that kept asking for its fixed size would show here as a changed width.
    EXPECT_EQ(s.x().geometry(s.window()).width, g.width);

    // Alt+Enter still works: full screen over the tiling, and back.
    const int sw = s.x().screen_width(), sh = s.x().screen_height();
    s.x().focus(s.window());
    s.x().tap_with(XK_Alt_L, XK_Return);
    window_geometry full = wait_size(sw, sh);
    EXPECT_EQ(full.width, sw);
    EXPECT_EQ(full.height, sh);
    image screen;
    EXPECT_TRUE(wait_screen_picture(
        [&](const image& i) { return stretched(i, frame, 0, 0, sw, sh).ok(); }, &screen));
    for (int i = 0; i < 4; ++i) {
        s.x().focus(s.window());
        s.x().tap_with(XK_Alt_L, XK_Return);
        sleep_ms(scaled(150));
    }
    // Leaving full screen has to restore the tile's size, not 640 x 400, because i3 still rules
    // the layout.
    window_geometry back = wait_size(g.width, g.height);
    EXPECT_EQ(back.width, g.width);
    EXPECT_EQ(back.height, g.height);
    // The earlier deadline may have passed by now, so this wait gets its own.
    deadline = now_ms() + scaled(5000);
    while (!(s.x().capture(s.window(), &win) && fills(win)) && now_ms() < deadline) sleep_ms(20);
    EXPECT_TRUE(fills(win)) << fills(win).message();
}

// ------------------------------------------------------ no window manager

using without_a_window_manager = desktop;

// A bare X server (started for this program alone) resets itself when its
// last client leaves; the program's first look at the display must not be
// that last client, or the connections opened next meet a server in the
// middle of its reset, slow to answer or refusing.
TEST(bare_server, the_window_opens_on_a_server_that_resets_when_empty) {
    for (int run = 0; run < 2; ++run) {
        xvfb_server server;
        std::string error;
        ASSERT_TRUE(server.start(1280, 1024, &error, true, true)) << error;
        child_process program;
        ASSERT_TRUE(program.start(program_path(), {}, server.display_name(), &error)) << error;
        // Connect only once the program has had its time alone with the server.
        int64_t deadline = now_ms() + scaled(1500);
        while (program.running() && now_ms() < deadline) sleep_ms(20);
        // The wait above also stops early when the program ends, and this tells the two cases
        // apart, reporting the exit code and standard error.
        ASSERT_TRUE(program.running())
            << "run " << run << ": ended with code " << program.exit_code()
            << "; stderr: " << program.error_output();
        // Opened only now, because a second client connected earlier would keep the server from
        // ever being empty and so hide the reset.
        x_client x;
        ASSERT_TRUE(x.open(server.display_name()));
        // Looks for the title and the process id together; 0 stands for no window found.
        EXPECT_NE(x.wait_window("Untitled", program.pid(), scaled(15000)), 0u) << "run " << run;
        program.kill_now();
    }
}

TEST_F(without_a_window_manager, the_window_opens_centred_on_the_screen_with_its_identity) {
    start({});
    window_geometry g = s.x().geometry(s.window());
    // With no manager there is no frame, so the window's own position is what counts. On a 1280 x
    // 1024 screen that would be 320,312.
    EXPECT_EQ(g.x, (s.x().screen_width() - 640) / 2);
    EXPECT_EQ(g.y, (s.x().screen_height() - 400) / 2);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(s.x().display(), s.window(), &hint));
    EXPECT_STREQ(hint.res_class, "Vorendil");
    XFree(hint.res_name);
    XFree(hint.res_class);
}

} // namespace

namespace {

// The picture in the README: the real window under openbox, frame and all,
// after 12 + 30. Written to VORENDIL_E2E_SCREENSHOT when that is set
// (scripts/screenshot.sh), otherwise to a temporary file that is checked
// and removed.
TEST_F(under_openbox, a_screenshot_of_the_window_after_one_sum) {
    start({"openbox"});
    s.type("12\n");
    ASSERT_TRUE(s.wait_row(5, "?", scaled(10000)));
    s.type("30\n");
    text_screen last;
    ASSERT_TRUE(s.wait_row(8, more_question, scaled(10000), &last)) << last.dump();
    ASSERT_EQ(s.screen().row_trimmed(7), " 42");
    // Waiting for the next prompt too makes sure the picture shows the finished dialogue, not one
    // half drawn.
    ASSERT_TRUE(s.wait_row(9, "?", scaled(10000), &last)) << last.dump();

    // The manager's frame: the client's ancestor just below the root.
    Display* d = s.x().display();
    Window frame_window = s.window(), root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Climbs from the client window until the parent is the root. The list of children is not
    // needed, but XQueryTree allocates it at each step, so it is freed each time. Without a
    // manager's frame the loop ends at once with the client itself, and the height check below
    // fails.
    while (XQueryTree(d, frame_window, &root, &parent, &children, &count) && parent != root) {
        if (children) XFree(children);
        children = nullptr;
        frame_window = parent;
    }
    if (children) XFree(children);
    window_geometry g = s.x().geometry(frame_window);
    ASSERT_TRUE(g.exists);
    ASSERT_GT(g.height, 400) << "no title bar around the window";
    image shot;
    // Cut out of the root window, so the picture has the title bar and the client together as they
    // appear on the screen.
    ASSERT_TRUE(s.x().capture(s.x().root(), &shot, g.x, g.y, g.width, g.height));

    const char* wanted = std::getenv("VORENDIL_E2E_SCREENSHOT");
    // A variable that is set but empty counts as not set.
    const std::string path = wanted && *wanted
                                 ? std::string(wanted)
                                 : "/tmp/vorendil-screenshot-" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(save_png(shot, path)) << path;
    std::ifstream in(path, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The eight bytes with which every PNG file begins.
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_GT(png.size(), 1000u);
    // Only the temporary file is removed; a picture that was asked for stays.
    if (!(wanted && *wanted)) std::remove(path.c_str());
}

} // namespace
