// What the terminal's terminfo entry says it can do, for the few capabilities the renderer uses.
#pragma once

namespace posix {

struct TerminfoFacts {
  bool found = false;              // $TERM named an entry that could be read
  bool back_colour_erase = false;  // bce: erasing fills with the background colour in force
  bool cursor_addressing = false;  // cup
  // cup as a control sequence (CSI row;column H), the form the renderer sends: a terminal that
  // moves its cursor some other way (a VT52's ESC Y) would show the program's moves as text.
  bool ansi_cursor_addressing = false;
};

// Reads the entry of `term` (nullptr or empty: none) through ncurses' terminfo library, which
// knows every place and format the entries are kept in. Nothing found gives all false.
TerminfoFacts read_terminfo(const char* term, int output_fd);

}  // namespace posix
