// The program's window: created on the main thread after start-up, which
// then lives in FreeGLUT's event loop for good.
#pragma once

// FreeGLUT initialised with argc/argv, a double-buffered RGBA window with a
// depth buffer, 640 x 400 times the window scale, titled with process_state.window_title or
// "Untitled", its identity and fixed size set before it is mapped, placed
// by the window manager (or centred on the pointer's monitor without one);
// the line, a box and exit(1) when no such display mode exists or OpenGL
// fails; GLEW; the callbacks; then glutMainLoop. Closing the window never destroys it: the close
// request goes to window_event_hook and the runtime main-loop thread ends the process.
// wait_for_start (when given) is called once glutInit has loaded the GL
// driver, before anything of the runtime is used, and before the process
// ends for a toolkit failure: the runtime may still be starting on another
// thread until then.
[[noreturn]] void run_window(int* argc, char** argv, void (*wait_for_start)() = nullptr);
