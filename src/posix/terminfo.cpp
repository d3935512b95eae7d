// The terminfo entry, read with ncurses' setupterm and freed again at once.
#include "posix/terminfo.hpp"

// <term.h> defines many lower-case macros (lines, columns, bell...): it comes last and is used
// in this file alone.
#include <term.h>

namespace posix {

TerminfoFacts read_terminfo(const char* term, int output_fd) {
  TerminfoFacts facts;
  if (term == nullptr || term[0] == '\0') return facts;
  int status = 0;
  // With a status pointer given, setupterm reports failure there instead of printing it; it gives
  // 0 (curses' OK) on success.
  if (setupterm(term, output_fd, &status) != 0 || status != 1 || cur_term == nullptr) return facts;
  facts.found = true;
  facts.back_colour_erase = tigetflag(const_cast<char*>("bce")) == 1;
  const char* cup = tigetstr(const_cast<char*>("cup"));
  facts.cursor_addressing = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  return facts;
}

}  // namespace posix
