// SDL shows a message box in a child process forked from whichever thread
// asks. A child of a threaded process inherits every mutex as it was at the
// fork, held or not, but only the forking thread: if another thread was
// inside XOpenDisplay (FreeGLUT's start-up, say) the child's own XOpenDisplay
// waits for Xlib's global lock for ever, and so does the thread that asked
// for the box. Holding that lock across every fork keeps it free in the
// child.
//
// The child also dies with the thread that forked it: a box still open when
// the process ends (the window closed meanwhile) must not stay on screen.
#include "window/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <csignal>
#include <pthread.h>
#include <sys/prctl.h>

namespace {

void take_x_global_lock() {
    _XLockMutex(_Xglobal_lock);
}
void give_back_x_global_lock() {
    _XUnlockMutex(_Xglobal_lock);
}
void child_gives_back_and_follows_parent() {
    _XUnlockMutex(_Xglobal_lock);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

void x_guard_forks() {
    static const bool registered = pthread_atfork(take_x_global_lock, give_back_x_global_lock,
                                                  child_gives_back_and_follows_parent) == 0;
    (void)registered;
}

void x_init_threads() {
    XInitThreads();
    x_guard_forks();
    x_install_error_handlers();
}
