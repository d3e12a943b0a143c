// The program in a terminal instead of a window: the same runtime above it,
// the display page's cells drawn into the terminal, its keys read from it.
//
// Threads: the main thread runs the terminal loop (as it would run the
// window's): it reads the keys, draws the frames the runtime main-loop
// thread publishes (woken through front_end::frame_published), shows
// message boxes that other threads ask for, and parks for the exit
// handshake. The cells come with the frames: frame production reads the
// display page under its display_lock handshake and hands each frame over
// through the frame pool's states, so this thread never reads the page.
#pragma once

// Whether to run in the terminal: --terminal among the arguments, or no
// display (DISPLAY and WAYLAND_DISPLAY unset or empty) while standard input
// and standard output are terminals.
bool terminal_wanted(int argc, char** argv);

// Before the runtime starts: installs this front end (message boxes,
// lock-key reading, frame wake-up, the restore before the exit); puts the terminal in raw mode on
// the alternate screen and asks what it supports; installs the signal
// handlers that end, resize, suspend and restore. Without a terminal on
// standard input and output it prints why and ends with code 1.
void terminal_prepare();

// The main thread's loop, instead of the window's. Never returns: the
// process ends through the runtime's shutdown, which parks this thread
// after the terminal is restored.
[[noreturn]] void run_terminal();

// Puts the terminal back as it was (modes, alternate screen, cursor). Safe to
// call more than once and from a signal handler; later calls do nothing.
void restore_terminal();
