// The window callbacks of presentation (main thread, inside FreeGLUT's loop).
#pragma once

// glutTimerFunc(8, redisplay_tick, 0): the main thread's safe point, the
// window's own event poll, a posted redisplay, and itself again in 8 ms.
void redisplay_tick(int value);
// glutReshapeFunc.
void window_reshaped(int width, int height);
// glutDisplayFunc.
void present_frame();
