// What the window tells the desktop about itself: class, names, type,
// command, process, icon and size hints. All of it but the full-colour icon
// must be on the window before it is first mapped, or a window manager
// decides without it (a tiling one tiles a window whose fixed size it has
// not seen yet); that icon follows the first frame (window managers and
// panels watch it change), so that the first frame need not wait for it.
#pragma once

struct window_identity {
    int argc = 0;
    char** argv = nullptr;         // the command as started, before the toolkit took its options
    int width = 640, height = 400; // the size the window is held at
    bool window_manager = false;   // a window manager places the window: no position is asked for
};

// FreeGLUT creates and maps its window inside glutCreateWindow with no way
// to add properties in between, so the program's own XMapWindow (which
// FreeGLUT's calls reach) sets them just before the map. Arm it right
// before glutCreateWindow on the same thread; the first map after that
// applies the identity to the window being mapped.
void window_identity_arm(const window_identity& identity);
// After glutCreateWindow: when no map came through (a toolkit that maps
// another way), applies the identity to window now, late but not missing.
void window_identity_disarm(void* display, unsigned long window);
// Once the first frame is shown: sets _NET_WM_ICON on the window the
// identity went to (once; later calls do nothing). Main thread.
void window_identity_set_icon();
