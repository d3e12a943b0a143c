// What terminfo says about the terminal.
#pragma once

struct terminal_capabilities {
    bool known = false;            // terminfo has an entry for TERM
    bool cursor_addressing = true; // cup (assumed when there is no entry)
    int colours = 0;               // colors (0: none given)
    bool direct = false;           // the RGB or Tc flag: direct colour
    bool background_erase = false; // bce
    bool erase_characters = false; // ech
    bool scroll_region = false;    // csr
};

// The capabilities of the terminal on fd as terminfo gives them for TERM;
// without an entry, only the colour count is unknown and none of the extra
// means is assumed.
terminal_capabilities read_terminal_capabilities(int fd);
