// The window callbacks of presentation (main thread, inside FreeGLUT's loop).
#pragma once

// glutReshapeFunc.
void window_reshaped(int width, int height);
// glutDisplayFunc. FreeGLUT calls it for an exposure, after a reshape, for a
// posted redisplay and for the wake the other threads send (a new frame, a
// park request, input waiting on the input side's own connection). It
// answers a park request, reads that connection, and redraws and swaps only
// when there is something new to show: a new frame, an exposure or a
// reshape, a pending full-screen change, or a swap the Pause key held back.
void present_frame();
// After key handling on the main thread: posts a redisplay when a
// full-screen change or a held-back swap is waiting for one.
void post_redisplay_if_wanted();
