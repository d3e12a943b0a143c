// What terminfo says about the terminal's colours.
#pragma once

// The number of colours terminfo gives the terminal on fd (0 when it has no
// entry), and whether it marks direct colour (the RGB or Tc capability).
int terminfo_colours(int fd, bool* direct);
