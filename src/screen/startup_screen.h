// The screen as start-up leaves it, for the tests, fuzz targets and
// benchmarks that run the screen without the rest of start-up.
#pragma once

// The built-in font metrics, palettes and glyphs; an empty image table; the
// emulated conventional memory cleared; text output's state at its start; the
// 80 x 25 text screen with page 0 writing, reading and showing and the
// one-time 80 x 50 switch armed; frame production counted as not running, so
// no screen change waits for the display lock. No error may be pending.
void build_startup_screen();
