// The process that shows the runtime's message boxes (linux_box_server.cpp).
// Linux platform only; no SDL or X11 type appears here.
#pragma once

// Forks the box server. Called once by install_linux_platform, first thing
// in the program, while no other thread and no display connection exists.
void box_server_start();

// Shows a box through the server and waits for its answer: in *pressed the
// button id (1 OK, 2 Yes, 3 No), 0 when the box was closed without a button,
// or -1 when the box could not be shown. False
// when there is no server to ask (the caller then shows the box itself).
// Callable from any thread, by several at once.
bool box_server_show(const char* title, const char* text, bool yes_no, int* pressed);

// The SDL box itself, on the calling thread; the same ids, -1 for none.
int show_sdl_box(const char* title, const char* text, bool yes_no);
