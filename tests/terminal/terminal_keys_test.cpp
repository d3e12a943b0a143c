// Key sequences as terminals send them, through the parser and the
// translator, against the neutral key events they must give.
#include "terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes down each call as one short text in order of arrival, so a test compares a whole run of
// key events with a single string, and a modifier released too early shows up as a difference.
class recording_sink final : public key_sink {
  public:
    void key_down(key_code c) override { add("down", c); }
    void key_up(key_code c) override { add("up", c); }
    void character(uint8_t c, int down, bool ctrl) override {
        char text[40];
        std::snprintf(text, sizeof text, "char %d %s%s", c, down ? "down" : "up",
                      ctrl ? " ctrl" : "");
        events.push_back(text);
    }
    void shift_tab(int down) override {
        events.push_back(down ? "shift_tab down" : "shift_tab up");
    }
    std::string joined() const {
        std::string s;
        // No calls give an empty string, which is what the cases for replies and unknown
        // characters expect.
        for (const auto& e : events) s += (s.empty() ? "" : ", ") + e;
        return s;
    }
    std::vector<std::string> events;

  private:
    void add(const char* what, key_code c) {
        char text[40];
        std::snprintf(text, sizeof text, "%s %s%X", what, c > 0xFFFF ? "" : "0x", c);
        // Codes up to 0xFFFF keep the hexadecimal text from above, larger ones are written over it
        // in decimal: 0x4800 gives "down 0x4800" and 100306 gives "down 100306".
        if (c > 0xFFFF) std::snprintf(text, sizeof text, "%s %d", what, c);
        events.push_back(text);
    }
};

// The bytes are a std::string because Ctrl+Space sends a zero byte, which would end a C string at
// once.
struct key_case {
    const char* name;
    std::string bytes;
    const char* events;
};

// Each run has its own parser and translator, so no held modifier or half-read sequence passes
// from one case to the next.
std::string run(const std::string& bytes, bool kitty, bool expire = true) {
    recording_sink sink;
    term_key_translator translator(sink);
    translator.set_kitty_active(kitty);
    term_key_parser parser;
    std::vector<term_event> events;
    parser.feed(bytes.data(), bytes.size(), 1000, events);
    // A lone Esc byte could still be the start of a sequence, so the parser holds it back. Moving
    // the clock on by the full timeout brings it out; for complete sequences this step adds
    // nothing.
    if (expire) parser.expire(1000 + escape_timeout_ms, events);
    for (const auto& e : events) translator.translate(e);
    return sink.joined();
}

// The legacy form reports no releases, so one key press must give both the down and the up, with
// its modifiers pressed before and released after in reverse order. The modifier number in a
// sequence is one more than the sum of Shift 1, Alt 2 and Ctrl 4: "1;4" is 1 + 1 + 2, thus Shift
// and Alt. Alt+a is written as two literals because a hex escape would take the letter a as
// another digit.
const key_case legacy_cases[] = {
    {"letter", "a", "char 97 down, char 97 up"},
    {"capital", "A", "char 65 down, char 65 up"},
    {"Enter", "\r", "char 13 down, char 13 up"},
    {"Backspace as DEL", "\x7f", "char 8 down, char 8 up"},
    {"Tab", "\t", "char 9 down, char 9 up"},
    {"Ctrl+A", "\x01", "down 100306, char 1 down ctrl, char 1 up ctrl, up 100306"},
    {"Ctrl+J is Ctrl+Enter", "\n", "down 100306, char 10 down ctrl, char 10 up ctrl, up 100306"},
    {"Ctrl+Space", std::string(1, '\0'),
     "down 100306, char 0 down ctrl, char 0 up ctrl, up 100306"},
    {"Up", "\x1b[A", "down 0x4800, up 0x4800"},
    {"Up in application mode", "\x1bOA", "down 0x4800, up 0x4800"},
    {"Shift+Up", "\x1b[1;2A", "down 100304, down 0x4800, up 0x4800, up 100304"},
    {"Ctrl+Left", "\x1b[1;5D", "down 100306, down 0x4B00, up 0x4B00, up 100306"},
    {"Alt+Shift+Right", "\x1b[1;4C",
     "down 100304, down 100308, down 0x4D00, up 0x4D00, up 100308, up 100304"},
    {"Home", "\x1b[H", "down 0x4700, up 0x4700"},
    {"End as vt220", "\x1b[4~", "down 0x4F00, up 0x4F00"},
    {"Insert", "\x1b[2~", "down 0x5200, up 0x5200"},
    {"Delete", "\x1b[3~", "down 0x5300, up 0x5300"},
    {"Page Up", "\x1b[5~", "down 0x4900, up 0x4900"},
    {"Page Down", "\x1b[6~", "down 0x5100, up 0x5100"},
    {"F1", "\x1bOP", "down 0x3B00, up 0x3B00"},
    {"Shift+F2", "\x1b[1;2Q", "down 100304, down 0x3C00, up 0x3C00, up 100304"},
    {"F5", "\x1b[15~", "down 0x3F00, up 0x3F00"},
    {"F10", "\x1b[21~", "down 0x4400, up 0x4400"},
    {"F11", "\x1b[23~", "down 0x8500, up 0x8500"},
    {"Ctrl+F12", "\x1b[24;5~", "down 100306, down 0x8600, up 0x8600, up 100306"},
    {"Shift+Tab", "\x1b[Z", "down 100304, shift_tab down, shift_tab up, up 100304"},
    {"Alt+a",
     "\x1b"
     "a",
     "down 100308, char 97 down, char 97 up, up 100308"},
    {"Alt+Enter", "\x1b\r", "down 100308, char 13 down, char 13 up, up 100308"},
    {"lone Esc after the timeout", "\x1b", "char 27 down, char 27 up"},
    {"Ctrl+C is Break", "\x03", "down 100318, up 100318"},
    {"Ctrl+S is Pause", "\x13", "down 100019, up 100019"},
    {"Ctrl+Q is Scroll Lock", "\x11", "down 100302, up 100302"},
    {"UTF-8 e acute is code page 437's 130", "\xc3\xa9", "char 130 down, char 130 up"},
    {"a character code page 437 lacks", "\xe2\x82\xac", ""},
    {"xterm's modifyOtherKeys Ctrl+Enter", "\x1b[27;5;13~",
     "down 100306, char 10 down ctrl, char 10 up ctrl, up 100306"},
    {"replies are not keys", "\x1b[?62;22c\x1b[?25;1$y", ""},
    {"a mouse report is not a key", "\x1b[<0;3;4M", ""},
};

TEST(terminal_keys, legacy_sequences) {
    for (const auto& c : legacy_cases) EXPECT_EQ(run(c.bytes, false), c.events) << c.name;
}

// Here the terminal reports releases itself, so a case without one ends with the key still down. A
// colon after the modifier number brings the event: 1 press, 2 repeat, 3 release, so "97;2:3u" is
// the letter a released under Shift. Num Lock adds 128, which makes 129 with the base of one. The
// modifier number also corrects held keys: a plain "97u" after Ctrl went down lets Ctrl go first.
const key_case kitty_cases[] = {
    {"a press and release", "\x1b[97;;97u\x1b[97;1:3u", "char 97 down, char 97 up"},
    {"Shift+a with its Shift key", "\x1b[57441;2u\x1b[97;2;65u\x1b[97;2:3u\x1b[57441;1:3u",
     "down 100304, char 65 down, char 65 up, up 100304"},
    {"Ctrl+M is not Enter", "\x1b[57442;5u\x1b[109;5u\x1b[109;5:3u\x1b[57442;1:3u",
     "down 100306, char 13 down ctrl, char 13 up ctrl, up 100306"},
    {"Ctrl+Enter", "\x1b[57442;5u\x1b[13;5u\x1b[13;5:3u\x1b[57442;1:3u",
     "down 100306, char 10 down ctrl, char 10 up ctrl, up 100306"},
    {"Esc needs no timeout", "\x1b[27u\x1b[27;1:3u", "char 27 down, char 27 up"},
    {"an arrow held: press, repeat, release", "\x1b[A\x1b[1;1:2A\x1b[1;1:3A",
     "down 0x4800, down 0x4800, up 0x4800"},
    {"right Shift alone", "\x1b[57447;2u\x1b[57447;1:3u", "down 100303, up 100303"},
    {"Pause", "\x1b[57362u\x1b[57362;1:3u", "down 100019, up 100019"},
    {"Ctrl+Pause is Break", "\x1b[57442;5u\x1b[57362;5u", "down 100306, down 100318"},
    {"keypad 4 with Num Lock", "\x1b[57403;129u\x1b[57403;129:3u", "down 100260, up 100260"},
    {"keypad 4 without Num Lock", "\x1b[57417u", "down 200004"},
    {"keypad Enter", "\x1b[57414u", "down 100271"},
    {"a modifier whose release was lost is let go", "\x1b[57442;5u\x1b[97u",
     "down 100306, up 100306, char 97 down"},
    {"Ctrl+Q lifts Ctrl for Scroll Lock", "\x1b[57442;5u\x1b[113;5u",
     "down 100306, up 100306, down 100302, down 100306"},
};

TEST(terminal_keys, kitty_protocol_reports) {
    for (const auto& c : kitty_cases) EXPECT_EQ(run(c.bytes, true), c.events) << c.name;
}

TEST(terminal_keys, lock_states_come_from_the_kitty_modifier_bits) {
    recording_sink sink;
    term_key_translator t(sink);
    t.set_kitty_active(true);
    term_key_parser parser;
    std::vector<term_event> events;
    // The modifier field is 1 + 64, so the Num Lock bit, 128, is clear. The third field is the
    // key's text, capital A, which agrees with the expected character 65 and not with the key's
    // own 97.
    const std::string bytes = "\x1b[97;65;65u"; // Caps Lock (64) is on
    parser.feed(bytes.data(), bytes.size(), 0, events);
    for (const auto& e : events) t.translate(e);
    EXPECT_TRUE(t.caps_lock());
    EXPECT_FALSE(t.num_lock());
    EXPECT_EQ(sink.joined(), "char 65 down");
}

TEST(terminal_keys, a_sequence_split_between_reads_waits_for_its_rest) {
    term_key_parser parser;
    std::vector<term_event> events;
    parser.feed("\x1b[", 2, 0, events);
    EXPECT_TRUE(events.empty());
    // The unfinished sequence was fed at time 0, so its time runs out at 0 plus the timeout.
    EXPECT_EQ(parser.deadline(), escape_timeout_ms);
    parser.feed("1;5", 3, 10, events);
    parser.feed("A", 1, 20, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, term_keys::up);
    EXPECT_EQ(events[0].mods, term_mods::ctrl);
    // -1 means that nothing is waiting.
    EXPECT_EQ(parser.deadline(), -1);
    // A lone Esc stays Esc only once its time is up.
    events.clear();
    parser.feed("\x1b", 1, 100, events);
    // One tick short of the limit gives nothing, the limit itself gives the key.
    parser.expire(100 + escape_timeout_ms - 1, events);
    EXPECT_TRUE(events.empty());
    parser.expire(100 + escape_timeout_ms, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, term_keys::escape);
}

TEST(terminal_keys, query_replies) {
    term_key_parser parser;
    std::vector<term_event> events;
    // Three replies in one read: mode 25 is in state 2, the kitty flags are 1, then the device
    // attributes. The parser reports them as events of their own kinds; it is the translator that
    // makes no key calls from such replies, as the legacy cases show.
    const std::string bytes = "\x1b[?25;2$y\x1b[?1u\x1b[?62;c";
    parser.feed(bytes.data(), bytes.size(), 0, events);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, term_event::type::mode_reply);
    EXPECT_EQ(events[0].value, 25);
    EXPECT_EQ(events[0].value2, 2);
    EXPECT_EQ(events[1].kind, term_event::type::kitty_flags_reply);
    EXPECT_EQ(events[1].value, 1);
    EXPECT_EQ(events[2].kind, term_event::type::attributes_reply);
}

// Zero means that no typed character stands for the code point. The smiley and the house do have
// places in code page 437, 1 and 127, but as typed input those numbers are Ctrl+A and DEL.
TEST(terminal_keys, code_page_437_of_typed_characters) {
    EXPECT_EQ(cp437_of_unicode('a'), 'a');
    EXPECT_EQ(cp437_of_unicode(0x00E9), 130);
    EXPECT_EQ(cp437_of_unicode(0x2591), 176);
    EXPECT_EQ(cp437_of_unicode(0x263A), 0) << "stands for a control code";
    EXPECT_EQ(cp437_of_unicode(0x2302), 0) << "stands for DEL";
    EXPECT_EQ(cp437_of_unicode(0x20AC), 0);
}

} // namespace
