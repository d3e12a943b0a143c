// The test-only fault-injection program (vorendil_faults): one extra
// argument, --vorendil-fault=WHAT, names a fault injected through the real
// error and allocation paths. The shipped program has none of this.
//
//   error:N:L       raise_error(N) in source line L, the first time it runs
//                   (a print statement once its text is built, so its text
//                   is suppressed; any other statement once its pre-check
//                   has passed, so an input statement reads nothing)
//   critical:C[:L]  raise_error(C) at the start of line L (default 1)
//   alloc:516[:L]   the screen allocation of line input's snapshot copy
//   alloc:517[:L]   the screen allocation of line input's working copy
//                   (both in the first input from line L on, default 3)
//   alloc:512[:L]   a string at the start of line L (default 1) that needs
//                   the main buffer to grow, whose growth is refused
//   crash[:L]       a write through a null pointer at the start of line L
//                   (default 1): the process dies of the signal
//   alert:L         an "Alert" box shown by frame production (on the runtime
//                   main-loop thread, inside a pass) once line L has begun
#pragma once

// Takes the fault argument out of argv (so neither command_line nor
// FreeGLUT sees it) and arms the fault. A malformed WHAT ends the process
// with code 2 and a usage line on stderr.
void install_fault_from_arguments(int* argc, char** argv);
