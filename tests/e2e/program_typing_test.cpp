// Typing as a desktop user types: keyboard layouts, the keypad's decimal
// key, accented letters through the input method, paste from other
// programs, copy to them, and the window's integer scale.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "program_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace e2e;

namespace {

// Raw evdev keycodes (see TESTING-NOTES): the keypad with Num Lock on, the
// German dead acute and e, the Menu key (Multi_key with compose:menu).
constexpr int kp_minus = 82, kp_1 = 87, kp_7 = 79, kp_decimal = 91;
constexpr int de_dead_acute = 21, key_e = 26, key_apostrophe = 48, menu_key = 135;

// The program in a server prepared before it starts (a layout, mapped keys,
// resources), with its title screen up.
class typing : public ::testing::Test {
  protected:
    void TearDown() override {
        if (s.process().running()) s.process().kill_now();
        std::string err = s.process().error_output();
        if (err != expected_error)
            ADD_FAILURE() << "the program wrote to standard error:\n"
                          << err << "\ninstead of:\n"
                          << expected_error;
    }
    // What a test expects on standard error; nothing by default.
    std::string expected_error;

    void start_server(int width = 1280, int height = 1024, std::vector<std::string> xvfb = {}) {
        std::string error;
        ASSERT_TRUE(s.start_server(&error, width, height, xvfb)) << error;
    }
    // An X client run against the server; its exit code must be 0.
    void client(const std::vector<std::string>& argv, const std::string& input = "",
                std::string* output = nullptr) {
        std::string out;
        int code = run_client(s.display_name(), argv, input, &out, scaled(10000));
        ASSERT_EQ(code, 0) << argv[0] << " failed";
        if (output) *output = out;
    }
    void launch(const std::vector<std::string>& args = {}) {
        std::string error;
        ASSERT_TRUE(s.launch(program_path(), args, &error)) << error;
        text_screen last;
        ASSERT_TRUE(
            s.wait_screen([](const text_screen& t) { return t.row_trimmed(1) == title_text; },
                          scaled(10000), &last))
            << last.dump();
    }
    ::testing::AssertionResult row_becomes(int row, const std::string& text,
                                           int timeout_ms = 10000) {
        return e2e::row_becomes(s, row, text, timeout_ms);
    }
    // Answers the prompt waiting on row (typed with the layout's own keys).
    void answer(int row, const std::string& text) {
        ASSERT_TRUE(row_becomes(row, "?"));
        s.type(text + "\n");
    }
    void tap_code(int code) {
        s.x().key_code(code, true);
        s.x().key_code(code, false);
        s.x().sync();
        sleep_ms(15);
    }
    void num_lock_on() {
        s.x().focus(s.window());
        tap_code(s.x().keycode_of(XK_Num_Lock));
    }
    // The characters typed after the "? " on row, as codes.
    std::vector<int> typed_codes(int row) {
        text_screen t = s.screen();
        std::vector<int> codes;
        for (int column = 3; column <= 80; ++column) codes.push_back(t.at(row, column).ch);
        while (!codes.empty() && codes.back() == 32) codes.pop_back();
        return codes;
    }
    // Waits until row's typed characters are codes.
    ::testing::AssertionResult typed_becomes(int row, const std::vector<int>& codes) {
        int64_t deadline = now_ms() + scaled(5000);
        std::vector<int> seen;
        do {
            seen = typed_codes(row);
            if (seen == codes) return ::testing::AssertionSuccess();
            sleep_ms(25);
        } while (now_ms() < deadline);
        std::string shown;
        for (int c : seen) shown += std::to_string(c) + " ";
        return ::testing::AssertionFailure() << "row " << row << " shows codes " << shown << "\n"
                                             << s.screen().dump();
    }
    // A selection's text as another client reads it.
    std::string read_selection(const std::string& which) {
        std::string text;
        run_client(s.display_name(), {"xclip", "-o", "-selection", which}, "", &text, scaled(5000));
        return text;
    }
    // Waits until another client reads text from a selection (this
    // program takes ownership at the server's next answer).
    ::testing::AssertionResult selection_becomes(const std::string& which,
                                                 const std::string& text) {
        int64_t deadline = now_ms() + scaled(5000);
        std::string seen;
        do {
            seen = read_selection(which);
            if (seen == text) return ::testing::AssertionSuccess();
            sleep_ms(50);
        } while (now_ms() < deadline);
        return ::testing::AssertionFailure()
               << which << " holds \"" << seen << "\", not \"" << text << "\"";
    }
    // Another client owns a selection with text (xclip serves it from the
    // background until another owner takes over). xclip's foreground process
    // can end before its background one has sent the ownership to the server
    // (a third of the time on an idle machine), so the offer is made when the
    // server names a new owner.
    void offer(const std::string& which, const std::string& text) {
        Display* d = s.x().display();
        std::string name = which;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const Atom selection = XInternAtom(d, name.c_str(), False);
        const Window before = XGetSelectionOwner(d, selection);
        client({"xclip", "-i", "-selection", which}, text);
        const int64_t deadline = now_ms() + scaled(5000);
        Window owner = XGetSelectionOwner(d, selection);
        while ((owner == before || owner == None) && now_ms() < deadline) {
            sleep_ms(1);
            owner = XGetSelectionOwner(d, selection);
        }
        ASSERT_TRUE(owner != before && owner != None)
            << "xclip did not take " << which << " within " << scaled(5000) << " ms";
    }
    // The centre of a text cell (1-based) in window pixels at scale n.
    static std::pair<int, int> cell_centre(int row, int column, int n = 1) {
        return {((column - 1) * 8 + 4) * n, ((row - 1) * 16 + 8) * n};
    }
    void click(int row, int column, int button = 1, int n = 1) {
        auto [x, y] = cell_centre(row, column, n);
        s.x().pointer_to(s.window(), x, y);
        s.x().button(button, true);
        s.x().button(button, false);
    }

    session s;
};

// ------------------------------------------------------------- layouts

TEST_F(typing, the_keypad_types_a_decimal_point_on_the_german_layout) {
    start_server();
    client({"setxkbmap", "de"});
    launch();
    ASSERT_TRUE(row_becomes(3, "?"));
    s.x().focus(s.window());
    // Num Lock off: the key is Delete, and types nothing at a number.
    tap_code(kp_decimal);
    num_lock_on();
    for (int code : {kp_minus, kp_1, kp_decimal, kp_7}) tap_code(code);
    EXPECT_TRUE(row_becomes(3, "? -1.7"));
    s.type("\n1\n");
    EXPECT_TRUE(row_becomes(7, "-.7"));
}

TEST_F(typing, the_main_keys_type_a_number_on_the_french_layout) {
    start_server();
    client({"setxkbmap", "fr"});
    launch();
    answer(3, "12.5"); // the digits and the point need Shift on this layout
    EXPECT_TRUE(row_becomes(3, "? 12.5"));
    answer(5, "0.25");
    EXPECT_TRUE(row_becomes(7, " 12.75"));
}

// ------------------------------------------------------------- accented letters

TEST_F(typing, compose_types_e_acute_even_in_the_c_locale) {
    start_server();
    client({"setxkbmap", "us", "-option", "compose:menu"});
    s.set_program_env({{"LC_ALL", "C"}});
    launch();
    answer(3, "1");
    answer(5, "2");
    ASSERT_TRUE(row_becomes(9, "?"));
    s.x().focus(s.window());
    for (int code : {menu_key, key_e, key_apostrophe}) tap_code(code);
    EXPECT_TRUE(typed_becomes(9, {130}));
    s.type("\n");
    EXPECT_TRUE(row_becomes(10, wrong_letter));
}

TEST_F(typing, a_dead_key_then_e_types_e_acute) {
    start_server();
    client({"setxkbmap", "de"});
    launch();
    answer(3, "1");
    answer(5, "2");
    ASSERT_TRUE(row_becomes(9, "?"));
    s.x().focus(s.window());
    tap_code(de_dead_acute);
    tap_code(key_e);
    tap_code(key_e);
    EXPECT_TRUE(typed_becomes(9, {130, 'e'}));
}

// The program started with settings a user may have wrong: XMODIFIERS that X
// cannot read or that names a missing input method, a compose file that is
// a device, a FIFO or a directory (named by XCOMPOSEFILE, or as the home's
// .XCompose). Each run: the German layout with keys of their own for e
// acute and sharp s; the whole exchange; at the yes/no question e acute,
// sharp s and, where composing works, dead acute then e; then the close.
// Standard error holds the one line expected.
struct odd_setting {
    const char* name;
    const char* variable; // XMODIFIERS, XCOMPOSEFILE or HOME (a home whose .XCompose is file)
    const char* value;    // for XCOMPOSEFILE and HOME: a file kind, made by the test
    const char* line;     // the line on stderr; %s: the file's path
    bool composes;        // dead keys still compose
};

void PrintTo(const odd_setting& c, std::ostream* os) {
    *os << c.variable << " " << c.value;
}

const char* const unreadable_modifiers =
    "vorendil: XMODIFIERS=\"%s\" names no input method X can read; typing composes with X's "
    "own compose handling";
const char* const not_a_compose_file =
    "vorendil: the compose file \"%s\" is not a regular file; typing goes on without composing";

const odd_setting odd_settings_table[] = {
    {"modifiers_foo_bar", "XMODIFIERS", "@foo=bar", unreadable_modifiers, true},
    {"modifiers_garbage", "XMODIFIERS", "garbage", unreadable_modifiers, true},
    {"modifiers_three_ats", "XMODIFIERS", "@@@", unreadable_modifiers, true},
    {"modifiers_im_alone", "XMODIFIERS", "@im", unreadable_modifiers, true},
    {"modifiers_equals", "XMODIFIERS", "==", unreadable_modifiers, true},
    {"modifiers_missing_and_foo", "XMODIFIERS", "@im=missing@foo", unreadable_modifiers, true},
    {"modifiers_word_first", "XMODIFIERS", "x@im=none", unreadable_modifiers, true},
    {"modifiers_missing_method", "XMODIFIERS", "@im=missing",
     "vorendil: the input method XMODIFIERS=\"%s\" names was not found; typing composes with "
     "X's own compose handling",
     true},
    {"composefile_dev_zero", "XCOMPOSEFILE", "zero", not_a_compose_file, false},
    {"composefile_fifo", "XCOMPOSEFILE", "fifo", not_a_compose_file, false},
    {"composefile_directory", "XCOMPOSEFILE", "folder", not_a_compose_file, false},
    {"home_xcompose_dev_zero", "HOME", "zero", not_a_compose_file, false},
    {"home_xcompose_fifo", "HOME", "fifo", not_a_compose_file, false},
    {"home_xcompose_directory", "HOME", "folder", not_a_compose_file, false},
};

class odd_settings : public typing, public ::testing::WithParamInterface<odd_setting> {
  protected:
    void SetUp() override {
        char dir_template[] = "/tmp/vorendil-settings-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    void TearDown() override {
        if (s.process().running()) s.process().kill_now();
        run_command("rm -rf '" + dir + "'");
    }
    // A file of the kind named: a link to /dev/zero, a FIFO, a directory.
    std::string make_file(const std::string& kind) {
        const std::string path = dir + "/" + kind;
        int made = 0;
        if (kind == "zero") made = symlink("/dev/zero", path.c_str());
        if (kind == "fifo") made = mkfifo(path.c_str(), 0600);
        if (kind == "folder") made = mkdir(path.c_str(), 0700);
        EXPECT_EQ(made, 0) << path;
        return path;
    }
    std::string dir;
};

TEST_P(odd_settings, typing_the_exchange_and_the_close_still_work) {
    const odd_setting& c = GetParam();
    std::string value = c.value, named = c.value;
    if (std::string(c.variable) == "XCOMPOSEFILE") {
        value = named = make_file(c.value);
    } else if (std::string(c.variable) == "HOME") {
        const std::string home = dir + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        named = home + "/.XCompose";
        ASSERT_EQ(symlink(make_file(c.value).c_str(), named.c_str()), 0);
        value = home;
    }
    start_server();
    client({"setxkbmap", "de"});
    const int eacute = s.x().map_spare_key(XK_eacute);
    const int ssharp = s.x().map_spare_key(XK_ssharp);
    ASSERT_NE(eacute, 0);
    ASSERT_NE(ssharp, 0);
    s.set_program_env({{c.variable, value}});
    launch();
    answer(3, "3");
    answer(5, "4");
    ASSERT_TRUE(row_becomes(7, " 7"));
    ASSERT_TRUE(row_becomes(9, "?"));
    s.x().focus(s.window());
    tap_code(eacute);
    tap_code(ssharp);
    std::vector<int> typed = {130, 225};
    if (c.composes) {
        tap_code(de_dead_acute);
        tap_code(key_e);
        typed.push_back(130);
    }
    EXPECT_TRUE(typed_becomes(9, typed));
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(5000))) << "the close did not end it";
    EXPECT_EQ(s.process().term_signal(), 0);
    EXPECT_EQ(s.process().exit_code(), 0);
    char line[512];
    std::snprintf(line, sizeof line, c.line, named.c_str());
    EXPECT_EQ(s.process().error_output(), std::string(line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(with, odd_settings, ::testing::ValuesIn(odd_settings_table),
                         [](const ::testing::TestParamInfo<odd_setting>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(typing, letters_type_their_code_page_437_codes_and_the_euro_sign_nothing) {
    start_server();
    // Keys of their own for characters the US layout lacks, as xdotool
    // type makes them: Latin-1 (e acute, sharp s, n tilde), beyond it
    // (Greek alpha, in code page 437; the euro sign and o double acute,
    // not in it).
    const unsigned long keysyms[] = {XK_eacute,      XK_ssharp,   XK_ntilde,
                                     XK_Greek_alpha, XK_EuroSign, XK_odoubleacute};
    std::vector<int> codes;
    for (unsigned long k : keysyms) {
        codes.push_back(s.x().map_spare_key(k));
        ASSERT_NE(codes.back(), 0);
    }
    launch();
    answer(3, "1");
    answer(5, "2");
    ASSERT_TRUE(row_becomes(9, "?"));
    s.x().focus(s.window());
    tap_code(s.x().keycode_of('a'));
    for (int code : codes) tap_code(code);
    EXPECT_TRUE(typed_becomes(9, {'a', 130, 225, 164, 224}));
}

// ------------------------------------------------------------- paste

TEST_F(typing, the_middle_button_pastes_primary_through_the_line_editor) {
    start_server();
    launch();
    ASSERT_TRUE(row_becomes(3, "?"));
    offer("primary", "12a3");
    click(12, 40, 2);
    EXPECT_TRUE(row_becomes(3, "? 123"));
}

TEST_F(typing, shift_insert_pastes_clipboard_and_else_primary) {
    start_server();
    launch();
    ASSERT_TRUE(row_becomes(3, "?"));
    offer("primary", "9");
    s.x().focus(s.window());
    s.x().tap_with(XK_Shift_L, XK_Insert); // no CLIPBOARD: PRIMARY
    EXPECT_TRUE(row_becomes(3, "? 9"));
    offer("clipboard", "4,5");
    s.x().tap_with(XK_Shift_L, XK_Insert);
    EXPECT_TRUE(row_becomes(3, "? 945"));
}

// Shift+Insert pastes only what is offered; with nothing offered it is the
// key (0, 82), which ends the end prompt like any other key. With text
// offered the text is typed, and its first key ends the prompt as well.
TEST_F(typing, shift_insert_at_the_end_prompt_ends_the_program_offered_or_not) {
    struct offer_case {
        const char* what;
        const char* selection; // null: no owner at all
        const char* text;
    };
    const offer_case cases[] = {
        {"no owner of CLIPBOARD or PRIMARY", nullptr, ""},
        {"an empty CLIPBOARD and no PRIMARY", "clipboard", ""},
        {"text in CLIPBOARD", "clipboard", "7"},
    };
    start_server();
    for (const offer_case& c : cases) {
        SCOPED_TRACE(c.what);
        launch();
        ASSERT_TRUE(row_becomes(3, "?"));
        s.type("3\n4\nn\n");
        ASSERT_TRUE(row_becomes(25, end_prompt));
        if (c.selection) offer(c.selection, c.text);
        s.x().focus(s.window());
        s.x().tap_with(XK_Shift_L, XK_Insert);
        ASSERT_TRUE(s.process().wait_exit(scaled(5000)))
            << "Shift+Insert did not end the end prompt";
        EXPECT_EQ(s.process().exit_code(), 0);
        EXPECT_EQ(s.process().error_output(), "");
    }
}

TEST_F(typing, a_pasted_line_end_completes_the_prompt) {
    start_server();
    launch();
    ASSERT_TRUE(row_becomes(3, "?"));
    offer("clipboard", "3\r\n4.5\n");
    s.x().focus(s.window());
    s.x().tap_with(XK_Shift_L, XK_Insert);
    EXPECT_TRUE(row_becomes(3, "? 3"));
    EXPECT_TRUE(row_becomes(5, "? 4.5"));
    EXPECT_TRUE(row_becomes(7, " 7.5"));
    EXPECT_TRUE(row_becomes(9, "?"));
}

// An owner of CLIPBOARD that misbehaves, on a connection and thread of its
// own: silent (takes every request and never answers), or endless (answers
// with an incremental transfer that never ends: a new piece whenever the
// last one is taken).
class rogue_owner {
  public:
    enum class kind { silent, endless };
    rogue_owner(const std::string& display, kind k) : kind_(k) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, w_, PropertyChangeMask);
        // A server time for the ownership: a property change's.
        XChangeProperty(d_, w_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("rogue"), 5);
        XEvent e;
        XWindowEvent(d_, w_, PropertyChangeMask, &e);
        XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), w_, e.xproperty.time);
        XSync(d_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~rogue_owner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    bool owns() const { return d_ != nullptr; }
    int requests() const { return requests_; }
    int pieces() const { return pieces_; }

  private:
    void serve() {
        const Atom incr = XInternAtom(d_, "INCR", False);
        const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
        // The euro sign types nothing: the pieces cost the line editor nothing.
        std::string piece;
        for (int i = 0; i < 30; ++i) piece += "\xe2\x82\xac";
        Window requestor = 0;
        Atom property = None;
        while (!stop_) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == SelectionRequest) {
                    ++requests_;
                    if (kind_ == kind::silent) continue;
                    const XSelectionRequestEvent& r = e.xselectionrequest;
                    requestor = r.requestor;
                    property = r.property;
                    XSelectInput(d_, requestor, PropertyChangeMask);
                    long size = 1 << 20;
                    XChangeProperty(d_, requestor, property, incr, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&size), 1);
                    XSelectionEvent reply{};
                    reply.type = SelectionNotify;
                    reply.requestor = requestor;
                    reply.selection = r.selection;
                    reply.target = r.target;
                    reply.property = property;
                    reply.time = r.time;
                    XSendEvent(d_, requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                    XFlush(d_);
                } else if (e.type == PropertyNotify && e.xproperty.window == requestor &&
                           e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
                    ++pieces_; // the INCR taken, or the last piece: the next one
                    XChangeProperty(d_, requestor, property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(piece.data()),
                                    static_cast<int>(piece.size()));
                    XFlush(d_);
                }
            }
            sleep_ms(1);
        }
    }
    kind kind_;
    Display* d_ = nullptr;
    Window w_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, pieces_{0};
};

// Errors about the windows of transfers the program closed (the endless
// sender still writing to them) must not end the test.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

class pasting : public typing {
  protected:
    void SetUp() override {
        XSetErrorHandler(ignore_x_errors);
        start_server();
        launch();
        ASSERT_TRUE(row_becomes(3, "?"));
    }
    void middle_click() { click(12, 40, 2); }
};

TEST_F(pasting, a_stalled_transfer_gives_way_to_a_new_paste_at_once) {
    rogue_owner rogue(s.display_name(), rogue_owner::kind::silent);
    ASSERT_TRUE(rogue.owns());
    s.x().focus(s.window());
    s.x().tap_with(XK_Shift_L, XK_Insert); // asks CLIPBOARD, never answered
    sleep_ms(1300);                        // stalled for over a second now
    offer("primary", "5");
    const int64_t clicked = now_ms();
    middle_click();
    EXPECT_TRUE(row_becomes(3, "? 5", 3000));
    std::printf("the new paste typed %lld ms after the click\n",
                static_cast<long long>(now_ms() - clicked));
    EXPECT_GE(rogue.requests(), 1);
}

TEST_F(pasting, a_click_during_a_silent_transfer_waits_for_its_5_s_deadline) {
    rogue_owner rogue(s.display_name(), rogue_owner::kind::silent);
    ASSERT_TRUE(rogue.owns());
    offer("primary", "6");
    s.x().focus(s.window());
    const int64_t asked = now_ms();
    s.x().tap_with(XK_Shift_L, XK_Insert); // asks CLIPBOARD, never answered
    middle_click();                        // queued behind it
    ASSERT_TRUE(row_becomes(3, "? 6", 10000));
    const int64_t waited = now_ms() - asked;
    std::printf("the queued paste typed %lld ms after the first was asked\n",
                static_cast<long long>(waited));
    // Not before the deadline; after it within what the polling (the screen
    // is read every few tens of ms, the deadline checked every 250 ms) and
    // the load allow.
    EXPECT_GE(waited, 5000 - 50);
    EXPECT_LE(waited, 5000 + scaled(1500));
}

TEST_F(pasting, an_endless_incremental_stream_is_ended_and_a_later_paste_works) {
    rogue_owner rogue(s.display_name(), rogue_owner::kind::endless);
    ASSERT_TRUE(rogue.owns());
    s.x().focus(s.window());
    s.x().tap_with(XK_Shift_L, XK_Insert);
    // The stream is taken only up to what a paste keeps (16 KiB: about 180
    // of these pieces), then no more pieces are asked for.
    int64_t deadline = now_ms() + scaled(3000);
    int pieces = -1;
    while (now_ms() < deadline) {
        const int now_pieces = rogue.pieces();
        if (now_pieces > 0 && now_pieces == pieces) break;
        pieces = now_pieces;
        sleep_ms(200);
    }
    std::printf("the endless stream gave %d pieces\n", pieces);
    EXPECT_GT(pieces, 0) << "the stream never started";
    EXPECT_LT(pieces, 400) << "the program kept taking the endless stream";
    offer("primary", "7");
    middle_click();
    EXPECT_TRUE(row_becomes(3, "? 7", 3000));
}

TEST_F(pasting, clicks_during_a_transfer_are_queued_not_dropped) {
    offer("primary", "1");
    for (int i = 0; i < 10; ++i) {
        auto [x, y] = cell_centre(12, 40);
        s.x().pointer_to(s.window(), x, y);
        s.x().button(2, true);
        s.x().button(2, false);
    }
    s.x().sync();
    EXPECT_TRUE(row_becomes(3, "? 1111111111"));
}

TEST_F(pasting, another_clients_selection_requests_are_answered_within_a_few_ms) {
    // The title copied: the program owns PRIMARY.
    auto [x1, y] = cell_centre(1, 1);
    auto [x2, y2] = cell_centre(1, 20);
    s.x().pointer_to(s.window(), x1, y);
    s.x().button(1, true);
    s.x().pointer_to(s.window(), x2, y2);
    s.x().button(1, false);
    ASSERT_TRUE(selection_becomes("primary", title_text));
    Display* d = s.x().display();
    const Window mine = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom into = XInternAtom(d, "E2E_PASTE", False);
    std::vector<int64_t> took;
    for (int i = 0; i < 20; ++i) {
        const int64_t asked = now_ms();
        XConvertSelection(d, XA_PRIMARY, utf8, into, mine, CurrentTime);
        XFlush(d);
        bool answered = false;
        while (!answered && now_ms() - asked < scaled(2000)) {
            XEvent e;
            if (XCheckTypedWindowEvent(d, mine, SelectionNotify, &e))
                answered = e.xselection.property == into;
            else
                sleep_ms(0);
        }
        ASSERT_TRUE(answered) << "request " << i << " not answered";
        took.push_back(now_ms() - asked);
        sleep_ms(7 * (i % 3)); // at different moments of the program's own passes
    }
    XDestroyWindow(d, mine);
    std::sort(took.begin(), took.end());
    std::printf("selection requests answered in %lld ms (median), %lld ms (slowest of 20)\n",
                static_cast<long long>(took[10]), static_cast<long long>(took.back()));
    // A millisecond clock reads up to 1 ms more than it took; the runtime's
    // own pass, which used to bring the answer, is 16 ms.
    EXPECT_LE(took[10], 1 + scaled(4));
}

TEST_F(typing, a_megabyte_paste_leaves_the_program_responsive_and_its_memory_bounded) {
    start_server();
    launch();
    ASSERT_TRUE(row_becomes(3, "?"));
    sleep_ms(scaled(500));
    long before = s.process().resident_kib();
    std::string digits;
    while (digits.size() < 1024 * 1024) digits += "1234567890";
    offer("clipboard", digits);
    s.x().focus(s.window());
    s.x().tap_with(XK_Shift_L, XK_Insert);
    // A single-precision number takes 39 digits; the rest are refused one
    // by one, as typed ones would be.
    EXPECT_TRUE(row_becomes(3, "? " + digits.substr(0, 39), 20000));
    sleep_ms(scaled(1000));
    long after = s.process().resident_kib();
    std::printf("resident memory before the paste %ld KiB, while it is typed %ld KiB\n", before,
                after);
#ifndef VORENDIL_E2E_SANITIZED
    EXPECT_LT(after - before, 8 * 1024)
        << "the paste grew the program by " << after - before << " KiB";
#endif
    // Still typing the paste, and a close request ends it at once.
    int64_t asked = now_ms();
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(5000)));
    std::printf("closed %lld ms after the request\n", static_cast<long long>(now_ms() - asked));
    EXPECT_EQ(s.process().exit_code(), 0);
}

// ------------------------------------------------------------- copy

TEST_F(typing, a_drag_across_the_sum_copies_it_to_primary_and_clipboard) {
    start_server();
    launch();
    answer(3, "3");
    answer(5, "4.5");
    ASSERT_TRUE(row_becomes(9, "?"));
    auto [x1, y] = cell_centre(7, 1);
    auto [x2, y2] = cell_centre(7, 80);
    s.x().pointer_to(s.window(), x1, y);
    s.x().button(1, true);
    s.x().pointer_to(s.window(), x2 / 2, y2);
    s.x().pointer_to(s.window(), x2, y2);
    s.x().button(1, false);
    EXPECT_TRUE(selection_becomes("primary", " 7.5"));
    EXPECT_TRUE(selection_becomes("clipboard", " 7.5"));
    // Shown inverted (light grey on black becomes dark grey on white); the
    // screen itself keeps its colours, as a click elsewhere shows.
    text_screen t = s.screen();
    EXPECT_EQ(t.at(7, 2).ch, '7');
    EXPECT_EQ(t.at(7, 2).fg, 8);
    EXPECT_EQ(t.at(7, 2).bg, 15);
    EXPECT_EQ(t.at(6, 1).fg, 7) << "row 6 is not selected";
    click(20, 10);
    ASSERT_TRUE(
        s.wait_screen([](const text_screen& u) { return u.at(7, 2).fg == 7; }, scaled(3000)));
    EXPECT_EQ(s.screen().row_trimmed(7), " 7.5");
    // The copy outlives the shown selection.
    EXPECT_EQ(read_selection("clipboard"), " 7.5");
}

TEST_F(typing, a_double_click_selects_the_sum) {
    start_server();
    launch();
    answer(3, "-2");
    answer(5, "0.25");
    ASSERT_TRUE(row_becomes(7, "-1.75"));
    click(7, 3);
    click(7, 3);
    EXPECT_TRUE(selection_becomes("primary", "-1.75"));
    // And it pastes back as typed keys: the sum at the next number prompt.
    s.type("i\n");
    ASSERT_TRUE(row_becomes(11, "?"));
    click(20, 1, 2);
    EXPECT_TRUE(row_becomes(11, "? -1.75"));
}

// ------------------------------------------------------------- scale

TEST_F(typing, scale_2_draws_every_pixel_as_an_exact_2_by_2_block) {
    start_server();
    std::string error;
    ASSERT_TRUE(s.launch(program_path(), {"--scale", "2"}, &error)) << error;
    window_geometry g = wait_window_size(s, 1280, 800);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 800);
    image big, small;
    int mixed = -1;
    int64_t deadline = now_ms() + scaled(10000);
    do {
        if (s.x().capture(s.window(), &big) && big.width == 1280 && big.height == 800) {
            small = unscaled(big, 2, &mixed);
            if (row_mismatches(small, s.font(), 2, first_question, 7) == 0) break;
        }
        sleep_ms(25);
    } while (now_ms() < deadline);
    ASSERT_EQ(big.width, 1280);
    EXPECT_EQ(mixed, 0) << "blocks of 2 x 2 pixels that are not of one colour";
    EXPECT_EQ(row_mismatches(small, s.font(), 1, title_text, 7), 0);
    EXPECT_EQ(row_mismatches(small, s.font(), 2, first_question, 7), 0);
    EXPECT_EQ(row_mismatches(small, s.font(), 3, "? ", 7, {3}), 0);
    for (int row = 4; row <= 25; ++row)
        EXPECT_EQ(row_mismatches(small, s.font(), row, "", 7), 0) << "row " << row;

    // Held at that size, and the mouse finds the cells at that scale.
    s.x().resize(s.window(), 700, 500);
    g = wait_window_size(s, 1280, 800);
    EXPECT_EQ(g.width, 1280);
    s.type("3\n4.5\n");
    deadline = now_ms() + scaled(10000);
    text_screen t;
    do {
        if (s.x().capture(s.window(), &big) && big.width == 1280)
            t = decode_screen(unscaled(big, 2, nullptr), s.font());
        if (t.row_trimmed(7) == " 7.5") break;
        sleep_ms(25);
    } while (now_ms() < deadline);
    ASSERT_EQ(t.row_trimmed(7), " 7.5") << t.dump();
    click(7, 3, 1, 2);
    click(7, 3, 1, 2);
    EXPECT_TRUE(selection_becomes("primary", "7.5"));

    // Full screen and back (five presses of Alt+Enter) returns to the
    // scaled size, still in exact blocks.
    s.x().focus(s.window());
    s.x().tap_with(XK_Alt_L, XK_Return);
    g = wait_window_size(s, s.x().screen_width(), s.x().screen_height());
    EXPECT_EQ(g.width, s.x().screen_width());
    for (int press = 0; press < 4; ++press) s.x().tap_with(XK_Alt_L, XK_Return);
    g = wait_window_size(s, 1280, 800);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 800);
    deadline = now_ms() + scaled(5000);
    do {
        if (s.x().capture(s.window(), &big) && big.width == 1280 && big.height == 800) {
            small = unscaled(big, 2, &mixed);
            if (mixed == 0 && row_mismatches(small, s.font(), 1, title_text, 7) == 0) break;
        }
        sleep_ms(25);
    } while (now_ms() < deadline);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(row_mismatches(small, s.font(), 1, title_text, 7), 0);
}

TEST_F(typing, a_192_dpi_display_gives_scale_2_by_default) {
    // As a desktop says it (Xft.dpi), and as the monitor's size says it.
    start_server(1920, 1080);
    s.x().set_resources("Xft.dpi:\t192\n");
    std::string error;
    ASSERT_TRUE(s.launch(program_path(), {}, &error)) << error;
    window_geometry g = wait_window_size(s, 1280, 800);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 800);

    session other;
    ASSERT_TRUE(other.start_server(&error, 3840, 2160)) << error;
    ASSERT_TRUE(other.x().set_monitor_millimetres(508, 286)); // 192 dpi
    ASSERT_TRUE(other.launch(program_path(), {}, &error)) << error;
    g = wait_window_size(other, 1280, 800);
    EXPECT_EQ(g.width, 1280) << "3840 pixels on 508 mm";
    EXPECT_EQ(g.height, 800);
    other.process().kill_now();
    EXPECT_EQ(other.process().error_output(), "");
}

// A mistyped option is named on stderr and kept in the command line; the
// program runs as without it (at the display's scale, 1 here).
TEST_F(typing, an_unknown_long_option_is_named_in_one_line_and_the_program_runs) {
    start_server();
    launch({"--sacle", "2"});
    EXPECT_EQ(s.x().geometry(s.window()).width, 640);
    answer(3, "3");
    answer(5, "4");
    EXPECT_TRUE(row_becomes(7, " 7"));
    s.close_window();
    ASSERT_TRUE(s.process().wait_exit(scaled(5000)));
    EXPECT_EQ(s.process().exit_code(), 0);
    expected_error = "vorendil: unknown option \"--sacle\" (kept in the program's command "
                     "line); vorendil --help lists the options\n";
}

TEST_F(typing, a_scale_the_window_cannot_take_ends_with_a_message) {
    start_server();
    for (const char* bad : {"0", "9", "x", "1.5"}) {
        child_process p;
        std::string error;
        ASSERT_TRUE(p.start(program_path(), {"--scale", bad}, s.display_name(), &error)) << error;
        ASSERT_TRUE(p.wait_exit(scaled(10000))) << bad;
        EXPECT_EQ(p.exit_code(), 2) << bad;
        EXPECT_NE(p.error_output().find("--scale takes a whole number from 1 to 8"),
                  std::string::npos)
            << p.error_output();
    }
}

} // namespace
