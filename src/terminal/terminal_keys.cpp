/*
 * Turns the raw bytes a terminal sends into key events, and those events into key presses and
 * releases for the keyboard layer. term_key_parser keeps unfinished sequences in pending_: feed()
 * decodes what is complete, and expire() forces the rest once its deadline has passed.
 * term_key_translator then picks a key code or code page 437 character for an event and calls its
 * key_sink, so the two halves meet only in term_event. It remembers held keys and modifiers
 * because legacy input reports no releases while the kitty protocol can, and a down must be
 * matched by an up in both cases.
 */
#include "terminal/terminal_keys.h"

#include "screen/codepage_437.h"

#include <algorithm>

namespace {

// The numeric parameters of one CSI sequence. "1;5:3" becomes {{1}, {5, 3}}, so get(1, 1, 1) is 3,
// while get(2, 0, 0) finds no such field and gives the fallback 0.
struct csi_fields {
    // fields[i][j]: field i (split at ';'), sub-field j (split at ':'); -1
    // where a value was left out.
    std::vector<std::vector<int>> fields;
    int get(size_t field, size_t sub, int fallback) const {
        if (field >= fields.size() || sub >= fields[field].size() || fields[field][sub] < 0)
            return fallback;
        return fields[field][sub];
    }
};

// There is one field at least: an empty string gives {{-1}}, which get() treats as left out.
// Characters other than digits, ':' and ';' are skipped.
csi_fields split_fields(const std::string& params) {
    csi_fields f;
    f.fields.emplace_back();
    int value = -1;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // Capping at the highest Unicode code point after each digit keeps the next
            // multiplication by ten within int, however many digits arrive.
            if (value > 0x10FFFF) value = 0x10FFFF;
        } else if (c == ':' || c == ';') {
            f.fields.back().push_back(value);
            value = -1;
            if (c == ';') f.fields.emplace_back();
        }
    }
    f.fields.back().push_back(value);
    return f;
}

term_event key_event(int32_t key, uint32_t text, int mods) {
    term_event e;
    e.key = key;
    e.text = text;
    e.mods = mods;
    return e;
}

// A control code as the key that typed it, Ctrl held.
term_event control_code(uint8_t b) {
    switch (b) {
    case 0x0D: return key_event(term_keys::enter, 0, 0);
    case 0x09: return key_event(term_keys::tab, 0, 0);
    case 0x7F: return key_event(term_keys::backspace, 0, 0);
    case 0x00: return key_event(' ', 0, term_mods::ctrl);
    default:
        // 0x01 to 0x1A are Ctrl with a letter: 0x03 gives 'a' + 3 - 1, which is 'c'. Tab and Enter
        // share this range, so their cases must come first; 0x1B doesn't arrive here, as
        // parse_one() takes it earlier.
        if (b <= 0x1A) return key_event('a' + b - 1, 0, term_mods::ctrl);
        return key_event(b + 0x40, 0, term_mods::ctrl); // Ctrl+\ ] ^ _
    }
}

// The modifier parameter (1 + bits) and the event type after its colon.
void take_modifiers(const csi_fields& f, term_event& e) {
    // A parameter of 6 means bits 5, Shift and Ctrl. A missing one falls back to 1, no modifiers,
    // and max() keeps a sent 0 from turning into -1, which would set every bit. The bits are added
    // to those already in the event.
    e.mods |= std::max(0, f.get(1, 0, 1) - 1);
    int action = f.get(1, 1, 1);
    e.action = action == 2   ? term_action::repeat
               : action == 3 ? term_action::release
                             : term_action::press;
}

// Keys sent as CSI number ~. The function key numbers have gaps at 16 and 22, so they can't be
// computed from one base. Numbers from 57344 up, where the kitty protocol puts its functional
// keys, pass unchanged; 0 marks an unknown key, which csi() drops.
int32_t tilde_key(int n) {
    switch (n) {
    case 1:
    case 7: return term_keys::home;
    case 2: return term_keys::insert;
    case 3: return term_keys::delete_key;
    case 4:
    case 8: return term_keys::end;
    case 5: return term_keys::page_up;
    case 6: return term_keys::page_down;
    case 11: return term_keys::f1;
    case 12: return term_keys::f1 + 1;
    case 13: return term_keys::f1 + 2;
    case 14: return term_keys::f1 + 3;
    case 15: return term_keys::f1 + 4;
    case 17: return term_keys::f1 + 5;
    case 18: return term_keys::f1 + 6;
    case 19: return term_keys::f1 + 7;
    case 20: return term_keys::f1 + 8;
    case 21: return term_keys::f1 + 9;
    case 23: return term_keys::f1 + 10;
    case 24: return term_keys::f1 + 11;
    case 29: return term_keys::menu;
    default: return n >= 57344 ? n : 0;
    }
}

// Final letters shared by CSI and SS3 sequences; 0 means the letter names no key known here.
int32_t letter_key(char final) {
    switch (final) {
    case 'A': return term_keys::up;
    case 'B': return term_keys::down;
    case 'C': return term_keys::right;
    case 'D': return term_keys::left;
    case 'H': return term_keys::home;
    case 'F': return term_keys::end;
    case 'E': return term_keys::kp_begin;
    case 'P': return term_keys::f1;
    case 'Q': return term_keys::f1 + 1;
    case 'R': return term_keys::f1 + 2;
    case 'S': return term_keys::f1 + 3;
    default: return 0;
    }
}

// A key number as CSI ... u gives it: the legacy control codes stand for
// their keys.
int32_t kitty_key(int n) {
    switch (n) {
    case 27: return term_keys::escape;
    case 13: return term_keys::enter;
    case 9: return term_keys::tab;
    case 127:
    case 8: return term_keys::backspace;
    default: return n;
    }
}

// Decodes one complete CSI sequence, already split by parse_one(), into at most one event.
// Sequences it doesn't know add nothing, yet the caller still consumes their bytes, so they don't
// show up as typed text.
void csi(const std::string& params, const std::string& intermediates, char final,
         std::vector<term_event>& out) {
    char prefix = 0;
    std::string rest = params;
    if (!rest.empty() && (rest[0] == '?' || rest[0] == '<' || rest[0] == '>' || rest[0] == '='))
        prefix = rest[0], rest.erase(0, 1);
    csi_fields f = split_fields(rest);
    term_event e;
    // Sequences with '?' are answers to queries, not keys. They carry numbers for whoever asked:
    // the flags for 'u', and the mode with its state for "$y".
    if (prefix == '?') {
        if (final == 'u' && intermediates.empty()) {
            e.kind = term_event::type::kitty_flags_reply;
            e.value = f.get(0, 0, 0);
        } else if (final == 'c' && intermediates.empty()) {
            e.kind = term_event::type::attributes_reply;
        } else if (final == 'y' && intermediates == "$") {
            e.kind = term_event::type::mode_reply;
            e.value = f.get(0, 0, 0);
            e.value2 = f.get(1, 0, 0);
        } else {
            return;
        }
        out.push_back(e);
        return;
    }
    if (prefix || !intermediates.empty()) return; // mouse, replies we never asked for
    // Set for plain legacy sequences as well, since the two forms look alike; translate() believes
    // it only while kitty_active_ is set.
    e.from_kitty = true;
    if (final == 'u') {
        e.key = kitty_key(f.get(0, 0, 0));
        take_modifiers(f, e);
        if (f.fields.size() > 2) {
            int t = f.get(2, 0, 0);
            // Only the first code point of the text field is kept, and control codes are refused,
            // leaving text at its earlier value so that meaning() goes by the key.
            if (t >= 32 && t != 127) e.text = static_cast<uint32_t>(t);
        }
        // xterm's "CSI code ; modifiers u" for other keys has no releases:
        // only the kitty protocol, once it is on, sends them. The
        // translator tells the two apart by whether it is on.
    } else if (final == '~') {
        int n = f.get(0, 0, 0);
        if (n == 27) { // xterm's modifyOtherKeys: CSI 27 ; modifiers ; code ~
            e.key = kitty_key(f.get(2, 0, 0));
            e.mods = std::max(0, f.get(1, 0, 1) - 1);
            // "27;5;9~" is Ctrl+Tab: modifiers come second and the key third. This form has no
            // event type, so no release will follow and translate() must send the up itself.
            e.from_kitty = false;
        } else {
            e.key = tilde_key(n);
            take_modifiers(f, e);
        }
    } else if (final == 'Z') {
        e.key = term_keys::tab;
        e.mods = term_mods::shift;
        take_modifiers(f, e);
        e.mods |= term_mods::shift;
        // A bare CSI Z is the legacy Shift+Tab and has no release to wait for; only one with a
        // modifier field may come from the kitty protocol.
        e.from_kitty = f.fields.size() > 1;
    } else {
        // The first field is ignored here: "1;5A" is Up with modifier parameter 5, thus Ctrl, and
        // a bare "A" is Up alone.
        e.key = letter_key(final);
        take_modifiers(f, e);
    }
    if (e.key == 0) return;
    out.push_back(e);
}

// Keys in application mode. Keypad digits run from 'p' to 'y', so 'u' is keypad 5. These
// lower-case letters don't clash with the upper-case ones letter_key() knows.
void ss3(char final, std::vector<term_event>& out) {
    int32_t key = letter_key(final);
    if (final == 'M') key = term_keys::kp_enter;
    if (final >= 'p' && final <= 'y') key = term_keys::kp_0 + (final - 'p');
    switch (final) {
    case 'j': key = term_keys::kp_multiply; break;
    case 'k': key = term_keys::kp_add; break;
    case 'm': key = term_keys::kp_subtract; break;
    case 'n': key = term_keys::kp_decimal; break;
    case 'o': key = term_keys::kp_divide; break;
    default: break;
    }
    if (key) out.push_back(key_event(key, 0, 0));
}

} // namespace

// Returns 0 when code page 437 has no such character, and also for control codes, which callers
// must handle before. The search stops before entry 255, so that byte is not returned.
uint8_t cp437_of_unicode(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
    if (cp < 0x80) return 0;
    for (int i = 128; i < 255; ++i)
        if (codepage_437_unicode[i] == cp) return static_cast<uint8_t>(i);
    return 0;
}

// Decodes one item starting at s[at] and returns the bytes it used, or 0 when more input is
// needed. With final set it settles for what is there and returns at least 1, which expire()
// relies on to finish. Dropped input also counts as used, without an event.
size_t term_key_parser::parse_one(const std::string& s, size_t at, bool final,
                                  std::vector<term_event>& out) {
    const size_t left = s.size() - at;
    const auto b = static_cast<uint8_t>(s[at]);
    if (b == 0x1B) {
        if (left == 1) {
            // A lone Esc may be the key or the start of a sequence; only the passing of time can
            // tell, so it waits for expire().
            if (!final) return 0;
            out.push_back(key_event(term_keys::escape, 0, 0));
            return 1;
        }
        const char next = s[at + 1];
        if (next == '[') {
            size_t i = at + 2;
            std::string params, intermediates;
            // A CSI sequence has parameter bytes 0x30 to 0x3F, then intermediates 0x20 to 0x2F,
            // then one final byte from 0x40 to 0x7E. Both loops may run to the end of the buffer,
            // which means the sequence is still incomplete.
            while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x30 &&
                   static_cast<uint8_t>(s[i]) <= 0x3F)
                params += s[i++];
            while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x20 &&
                   static_cast<uint8_t>(s[i]) <= 0x2F)
                intermediates += s[i++];
            if (i >= s.size()) {
                if (!final) return 0;
                // Only the two bytes are consumed, so anything after them is read again as
                // ordinary keys: Esc [ 1 left unfinished becomes Alt+[ and then 1.
                out.push_back(key_event('[', '[', term_mods::alt)); // Alt+[
                return 2;
            }
            const auto f = static_cast<uint8_t>(s[i]);
            // The offending byte itself is not consumed. If it is an Esc, it can still start the
            // next sequence.
            if (f < 0x40 || f > 0x7E) return i - at; // malformed: dropped up to here
            csi(params, intermediates, static_cast<char>(f), out);
            return i + 1 - at;
        }
        if (next == 'O') {
            if (left < 3) {
                if (!final) return 0;
                out.push_back(key_event('o', 'O', term_mods::alt | term_mods::shift));
                return 2;
            }
            ss3(s[at + 2], out);
            return 3;
        }
        // Alt (Meta sends Esc): the key that follows, with Alt.
        std::vector<term_event> inner;
        // The recursion lets a whole sequence take the Alt: Esc Esc [ A uses 3 bytes inside and 4
        // in all, giving Alt+Up. An incomplete inner item makes the outer one wait too.
        size_t used = parse_one(s, at + 1, final, inner);
        if (used == 0) {
            if (!final) return 0;
            out.push_back(key_event(term_keys::escape, 0, 0));
            return 1;
        }
        for (auto& e : inner) {
            // Replies from the terminal can follow an Esc as well; they aren't keys and stay
            // unchanged.
            if (e.kind == term_event::type::key) e.mods |= term_mods::alt;
            out.push_back(e);
        }
        return used + 1;
    }
    if (b < 0x20 || b == 0x7F) {
        out.push_back(control_code(b));
        return 1;
    }
    if (b < 0x80) {
        out.push_back(key_event(b, b, 0));
        return 1;
    }
    // UTF-8.
    int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (length == 0 || b >= 0xF8) return 1; // a stray continuation byte: dropped
    // A character cut off by the end of input waits for its other bytes; when forced, its first
    // byte is dropped.
    if (static_cast<int>(left) < length) return final ? 1 : 0;
    // The mask strips the length bits from the lead byte. For C3 A9, C3 & 1F leaves 3, and 3 << 6
    // | 29 gives E9, the letter é.
    uint32_t cp = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto c = static_cast<uint8_t>(s[at + static_cast<size_t>(k)]);
        // Dropping the lead byte alone lets the byte that broke the character be parsed in its own
        // right, such as an Esc.
        if ((c & 0xC0) != 0x80) return 1;
        cp = cp << 6 | (c & 0x3F);
    }
    out.push_back(key_event(static_cast<int32_t>(cp), cp, 0));
    return static_cast<size_t>(length);
}

// Input may be split anywhere between calls: the undecoded tail stays in pending_ and is parsed
// again from its start when more bytes come.
void term_key_parser::feed(const char* bytes, size_t count, int64_t now_ms,
                           std::vector<term_event>& out) {
    const bool was_waiting = !pending_.empty();
    pending_.append(bytes, count);
    size_t at = 0;
    while (at < pending_.size()) {
        size_t used = parse_one(pending_, at, false, out);
        if (used == 0) break;
        at += used;
    }
    // The clock restarts when something was decoded or when nothing was waiting before. Bytes that
    // merely lengthen an unfinished sequence don't restart it, so a slow trickle can't postpone
    // the deadline forever.
    if (at > 0 || !was_waiting) pending_since_ = now_ms;
    pending_.erase(0, at);
}

// Does nothing before the deadline, so it can be called at any time; afterwards the buffer is
// empty.
void term_key_parser::expire(int64_t now_ms, std::vector<term_event>& out) {
    if (pending_.empty() || now_ms < deadline()) return;
    size_t at = 0;
    while (at < pending_.size()) at += parse_one(pending_, at, true, out);
    pending_.clear();
}

// Ctrl with one of these letters, without Alt, is sent by translate() as the key beside it instead
// of as a control character.
const reserved_equivalent reserved_equivalents[3] = {
    {'c', key_codes::break_key, "Break"},
    {'s', key_codes::pause, "Pause"},
    {'q', key_codes::scroll_lock_key, "Scroll Lock"},
};

namespace {

key_code modifier_code(int32_t key) {
    switch (key) {
    case term_keys::left_shift: return key_codes::left_shift;
    case term_keys::right_shift: return key_codes::right_shift;
    case term_keys::left_control: return key_codes::left_ctrl;
    case term_keys::right_control: return key_codes::right_ctrl;
    case term_keys::left_alt: return key_codes::left_alt;
    case term_keys::right_alt: return key_codes::right_alt;
    default: return 0;
    }
}
// Covers 14 consecutive key numbers, more than modifier_code() can name. The others get code 0
// there, and translate() swallows them.
bool is_modifier_key(int32_t key) {
    return key >= term_keys::left_shift && key <= term_keys::left_shift + 13;
}

// Hands the translator's calls to the global keyboard functions. The leading :: is needed in
// key_down and key_up: without it they would call themselves without end.
class keyboard_layer_sink final : public key_sink {
  public:
    void key_down(key_code c) override { ::key_down(c); }
    void key_up(key_code c) override { ::key_up(c); }
    void character(uint8_t c, int down, bool ctrl) override { character_key_event(c, down, ctrl); }
    void shift_tab(int down) override { shift_tab_event(down); }
};

} // namespace

key_sink& keyboard_sink() {
    static keyboard_layer_sink sink;
    return sink;
}

// Chooses what a key press means: kind 0 is a key code, 1 a character and 2 Shift+Tab. Returns
// false, leaving *out alone, when the runtime has nothing for the key. The key number is stored
// along so that a release can find its press.
bool term_key_translator::meaning(const term_event& e, sent* out) {
    const bool ctrl = (e.mods & term_mods::ctrl) != 0;
    const bool shift = (e.mods & term_mods::shift) != 0;
    auto code = [&](key_code c) {
        *out = {e.key, 0, c, false};
        return true;
    };
    auto character = [&](int c, bool with_ctrl) {
        *out = {e.key, 1, c, with_ctrl};
        return true;
    };
    const int32_t k = e.key;
    switch (k) {
    case term_keys::escape: return character(27, ctrl);
    case term_keys::enter: return ctrl ? character(10, true) : character(13, false);
    case term_keys::tab:
        if (shift && !ctrl) {
            *out = {k, 2, 9, false};
            return true;
        }
        return character(9, ctrl);
    case term_keys::backspace: return ctrl ? character(127, true) : character(8, false);
    case term_keys::insert: return code(key_codes::insert);
    case term_keys::delete_key: return code(key_codes::delete_key);
    case term_keys::home: return code(key_codes::home);
    case term_keys::end: return code(key_codes::end);
    case term_keys::page_up: return code(key_codes::page_up);
    case term_keys::page_down: return code(key_codes::page_down);
    case term_keys::up: return code(key_codes::up);
    case term_keys::down: return code(key_codes::down);
    case term_keys::left: return code(key_codes::left);
    case term_keys::right: return code(key_codes::right);
    case term_keys::pause: return code(ctrl ? key_codes::break_key : key_codes::pause);
    case term_keys::scroll_lock: return code(key_codes::scroll_lock_key);
    case term_keys::kp_decimal: return code(key_codes::keypad_point);
    case term_keys::kp_divide: return code(key_codes::keypad_slash);
    case term_keys::kp_multiply: return code(key_codes::keypad_star);
    case term_keys::kp_subtract: return code(key_codes::keypad_minus);
    case term_keys::kp_add: return code(key_codes::keypad_plus);
    case term_keys::kp_enter: return code(key_codes::keypad_enter);
    case term_keys::kp_equal: return character('=', ctrl);
    case term_keys::kp_separator: return character(',', ctrl);
    case term_keys::kp_insert: return code(key_codes::keypad_off_0);
    case term_keys::kp_end: return code(key_codes::keypad_off_0 + 1);
    case term_keys::kp_down: return code(key_codes::keypad_off_0 + 2);
    case term_keys::kp_page_down: return code(key_codes::keypad_off_0 + 3);
    case term_keys::kp_left: return code(key_codes::keypad_off_0 + 4);
    case term_keys::kp_begin: return code(key_codes::keypad_off_0 + 5);
    case term_keys::kp_right: return code(key_codes::keypad_off_0 + 6);
    case term_keys::kp_home: return code(key_codes::keypad_off_0 + 7);
    case term_keys::kp_up: return code(key_codes::keypad_off_0 + 8);
    case term_keys::kp_page_up: return code(key_codes::keypad_off_0 + 9);
    case term_keys::kp_delete: return code(key_codes::keypad_off_point);
    default: break;
    }
    // F1 to F10 have codes 256 apart, so F3 is f1 + 512. F11 and F12 fall outside that row and
    // have codes of their own.
    if (k >= term_keys::f1 && k <= term_keys::f1 + 9)
        return code(key_codes::f1 + (k - term_keys::f1) * 256);
    if (k == term_keys::f1 + 10) return code(key_codes::f11);
    if (k == term_keys::f12) return code(key_codes::f12);
    if (k >= term_keys::kp_0 && k <= term_keys::kp_0 + 9)
        return code(key_codes::keypad_digit_0 + (k - term_keys::kp_0));
    if (k >= 57344) return false; // keys the runtime has no code for
    if (ctrl) {
        int base = k >= 'A' && k <= 'Z' ? k + 32 : k;
        // Masking with 0x1F gives the control character: 'c' (0x63) becomes 3 and a space becomes
        // 0. That 0 is a valid character here, so this must return before the test below, where 0
        // means no such character. Ctrl with a digit falls through and is sent as the digit.
        if ((base >= 'a' && base <= 'z') || base == ' ' || (base >= '@' && base <= '_'))
            return character(base & 0x1F, true);
    }
    // The reported text wins over the key number, which may name the unshifted key.
    uint8_t b = cp437_of_unicode(e.text ? e.text : static_cast<uint32_t>(k));
    if (b == 0) return false;
    return character(b, ctrl);
}

void term_key_translator::send(const sent& s, bool down) {
    switch (s.kind) {
    case 0: down ? sink_.key_down(s.code) : sink_.key_up(s.code); break;
    case 1: sink_.character(static_cast<uint8_t>(s.code), down ? 1 : 0, s.ctrl); break;
    default: sink_.shift_tab(down ? 1 : 0); break;
    }
}

// Makes the sink's modifiers agree with the event's bits before its key goes down. A missing one
// is pressed on the left side and listed in pressed, for the caller to release; it is not put in
// modifiers_, which holds only modifiers whose own key press was reported. Either side satisfies a
// bit.
void term_key_translator::press_modifiers(int mods, std::vector<key_code>* pressed) {
    auto held = [&](key_code a, key_code b) {
        return std::find(modifiers_.begin(), modifiers_.end(), a) != modifiers_.end() ||
               std::find(modifiers_.begin(), modifiers_.end(), b) != modifiers_.end();
    };
    const std::pair<int, std::pair<key_code, key_code>> kinds[] = {
        {term_mods::shift, {key_codes::left_shift, key_codes::right_shift}},
        {term_mods::ctrl, {key_codes::left_ctrl, key_codes::right_ctrl}},
        {term_mods::alt, {key_codes::left_alt, key_codes::right_alt}},
    };
    for (const auto& [bit, codes] : kinds) {
        const bool want = (mods & bit) != 0;
        if (want && !held(codes.first, codes.second)) {
            sink_.key_down(codes.first);
            pressed->push_back(codes.first);
        } else if (!want) {
            // A modifier whose release the terminal did not report.
            for (key_code c : {codes.first, codes.second}) {
                auto it = std::find(modifiers_.begin(), modifiers_.end(), c);
                if (it == modifiers_.end()) continue;
                sink_.key_up(c);
                modifiers_.erase(it);
            }
        }
    }
}

// Sends one event to the sink; replies are ignored. With the kitty protocol a key stays in held_
// until its release, otherwise down and up go out together. Legacy Ctrl+Up thus becomes Ctrl down,
// Up down, Up up, Ctrl up.
void term_key_translator::translate(const term_event& e) {
    if (e.kind != term_event::type::key) return;
    const bool kitty = kitty_active_ && e.from_kitty;
    if (kitty) {
        // Only kitty events carry the lock bits; taking them from a legacy event would clear both
        // states wrongly.
        caps_ = (e.mods & term_mods::caps_lock) != 0;
        num_ = (e.mods & term_mods::num_lock) != 0;
    }
    if (is_modifier_key(e.key)) {
        const key_code c = modifier_code(e.key);
        if (!kitty || c == 0) return;
        auto it = std::find(modifiers_.begin(), modifiers_.end(), c);
        if (e.action == term_action::release) {
            // A release with no recorded press sends nothing, and a repeated press below is not
            // sent twice, so the sink sees matched pairs.
            if (it == modifiers_.end()) return;
            modifiers_.erase(it);
            sink_.key_up(c);
        } else if (it == modifiers_.end()) {
            modifiers_.push_back(c);
            sink_.key_down(c);
        }
        return;
    }
    // The terminal keeps the lock toggles; the modifier bits report them.
    if (e.key == term_keys::caps_lock || e.key == term_keys::num_lock) return;

    if (e.action == term_action::release) {
        // The up was already sent together with the down.
        if (!kitty) return;
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->key != e.key) continue;
            // The release repeats what was sent at the press rather than working it out anew. If
            // Shift is let go before Tab, the sink still gets the up for Shift+Tab, not for a
            // plain Tab. The copy is needed because erase() invalidates the iterator.
            sent s = *it;
            held_.erase(it);
            send(s, false);
            return;
        }
        return;
    }

    sent s{};
    const bool ctrl = (e.mods & term_mods::ctrl) != 0, alt = (e.mods & term_mods::alt) != 0;
    bool reserved = false;
    if (ctrl && !alt && e.key < 57344) {
        const int base = e.key >= 'A' && e.key <= 'Z' ? e.key + 32 : e.key;
        for (const auto& r : reserved_equivalents)
            if (base == r.letter) s = {e.key, 0, r.code, false}, reserved = true;
    }
    if (!reserved && !meaning(e, &s)) return;
    // Skipped with Ctrl held. Ctrl+Q also arrives as Scroll Lock but always has Ctrl, so it is
    // toggled in the reserved branch instead and not twice.
    if (s.kind == 0 && s.code == key_codes::scroll_lock_key && !ctrl) scroll_ = !scroll_;

    std::vector<key_code> pressed, lifted;
    if (reserved) {
        // Alone, without the Ctrl that chose it: Ctrl+Scroll Lock would be Break.
        for (key_code c : {key_codes::left_ctrl, key_codes::right_ctrl}) {
            auto it = std::find(modifiers_.begin(), modifiers_.end(), c);
            if (it == modifiers_.end() || s.code != key_codes::scroll_lock_key) continue;
            // The key is only lifted for the moment: modifiers_ keeps it, since the user still
            // holds it, and the end of this function presses it again.
            sink_.key_up(c);
            lifted.push_back(c);
        }
        if (s.code == key_codes::scroll_lock_key) scroll_ = !scroll_;
    } else {
        press_modifiers(e.mods, &pressed);
    }
    // A repeat sends another down but must not add a second entry to held_, as a release removes
    // just one.
    const bool already =
        std::any_of(held_.begin(), held_.end(), [&](const sent& h) { return h.key == e.key; });
    send(s, true);
    if (!kitty)
        send(s, false);
    else if (!already)
        held_.push_back(s);
    // Modifiers pressed for this event come up in reverse order, after the key has gone down under
    // them.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) sink_.key_up(*it);
    for (key_code c : lifted) sink_.key_down(c);
}

// Leaves nothing down in the sink and forgets it all, so a release that arrives later finds no
// entry and is ignored. Keys go up before the modifiers they were pressed with.
void term_key_translator::release_all() {
    for (const sent& s : held_) send(s, false);
    held_.clear();
    for (key_code c : modifiers_) sink_.key_up(c);
    modifiers_.clear();
}
