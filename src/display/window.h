// The program's window: created on the main thread after start-up, which
// then lives in FreeGLUT's event loop for good.
#pragma once

// Start-up steps 23 to 28: FreeGLUT initialised with argc/argv, a
// double-buffered RGBA window with a depth buffer, 640 x 400, titled with
// process_state.window_title or "Untitled"; exit(1) when no such display mode
// exists; GLEW; the callbacks; then glutMainLoop. Closing the window never
// destroys it: the close request goes to window_event_hook(1, 0, 0) and the
// runtime main-loop thread ends the process.
[[noreturn]] void run_window(int* argc, char** argv);

// Start-up steps 1 to 3 are init_display_state() in display/frames.h.
