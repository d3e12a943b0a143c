// The X selections on the second connection: pasting PRIMARY or CLIPBOARD
// (the text goes to the paste queue, input/paste_queue.h, which types it)
// and offering the text selected in the window as both. All transfers are
// answered from the connection's event handling; nothing blocks. Main
// thread only.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Creates the small unmapped window that owns and receives selections, on
// the second connection; the selections are owned through glut, FreeGLUT's
// connection, whose loop then hands their requests to x11_selection_event.
bool x11_selection_open(Display* display, Display* glut);
// Selection, property and transfer events on the connection; false for
// others.
bool x11_selection_event(XEvent& event);

enum class paste_source {
    primary,   // the middle button
    clipboard, // Shift+Insert: CLIPBOARD, else PRIMARY when it has no owner or no text
};
enum class paste_start {
    started,        // typed now, or asked for and typed as it arrives
    nothing_offered // no owner of the selection (nor of PRIMARY after CLIPBOARD)
};
// Asks for the selection's text; it is typed as it arrives. A paste asked
// for while another one is still arriving waits its turn (up to 32 wait);
// when the one arriving has brought nothing for a second it is cancelled
// instead. No transfer takes longer than 5 s.
paste_start x11_selection_paste(paste_source source);
// Gives up a transfer past its 5 s; called whenever the connection's events
// are handled (at least four times a second).
void x11_selection_tick();
// Called when a CLIPBOARD paste that was started finds after all that
// nothing is offered: every owner refused or gave an empty text.
void x11_selection_on_nothing_offered(void (*handler)());
// Offers text (UTF-8) as PRIMARY and CLIPBOARD, from the next server time
// on; empty text offers nothing.
void x11_selection_offer(const std::string& text);
// Called when another program takes PRIMARY, so the window stops showing
// its selection.
void x11_selection_on_primary_lost(void (*handler)());
