// Pasted text typed as keys. The window side hands over the text of a
// selection as it arrives; the queue keeps its characters as code page 437
// codes and types them through the keyboard at the pace the type-ahead ring
// drains, so the line editor takes a paste as it takes typing (and refuses
// what it would refuse when typed).
//
// What a character becomes: a line end (CR, LF or CR LF) is Enter (13), a
// tab is Tab (9), any other character its code page 437 code; a character the
// code page lacks, and every other control character, types nothing. At most
// paste_capacity characters wait, and one paste adds at most as many: the
// rest of a longer paste is dropped, so a
// huge paste costs neither memory nor an hour of typing.
//
// Main thread (the side that delivers key events) only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t paste_capacity = 4096;
// The queue types while fewer than this many keys wait in the 15-pair
// type-ahead ring, which keeps room for keys typed meanwhile.
constexpr int32_t paste_ring_fill = 8;

enum class paste_encoding { utf8, latin1 };

// A paste begins: text handed over until the next paste_begin is one text,
// decoded across the pieces it comes in. Characters still waiting from an
// earlier paste stay and are typed first.
void paste_begin(paste_encoding encoding);
// The next piece of the text. Returns the characters it added.
int32_t paste_text(const char* text, size_t length);
// The characters waiting to be typed.
int32_t paste_waiting();
// Types waiting characters while the ring has fewer than paste_ring_fill
// keys and the program is not held by Pause (a key would resume it and be
// lost). Returns the characters typed. Called regularly (the window's timer).
int32_t paste_feed();
// Drops every waiting character (tests; a lost window).
void paste_clear();
