// The process that shows the runtime's message boxes (linux_box_server.cpp).
// Linux platform only; no SDL or X11 type appears here.
#pragma once

// Shows a box through the server, started with the first box, and waits for
// its answer: in *pressed the
// button id (1 OK, 2 Yes, 3 No), 0 when the box was closed without a button,
// or -1 when the box could not be shown. False
// when there is no server to ask and none can be started (the caller then
// shows the box itself).
// Callable from any thread, by several at once.
bool box_server_show(const char* title, const char* text, bool yes_no, int* pressed);

// The SDL box itself, on the calling thread; the same ids, -1 for none.
int show_sdl_box(const char* title, const char* text, bool yes_no);

// Defined by a front end whose boxes talk to a display (linked in with it;
// null otherwise): makes the box server's process, and the workers it forks,
// end quietly when a box's display goes away, instead of the display
// library's own message and exit. Called once in the server, before any box.
[[gnu::weak]] void box_process_prepare();
