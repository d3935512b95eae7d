// The terminfo entry, read with ncurses' setupterm and freed again at once.
#include "posix/terminfo.hpp"

#include <string_view>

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
  if (facts.cursor_addressing) {
    // CSI is ESC [ in seven bits, 9Bh in eight.
    constexpr char kEsc = 0x1B;
    constexpr char kCsi8 = static_cast<char>(0x9B);
    const std::string_view form(cup);
    facts.ansi_cursor_addressing = (form.size() >= 2 && form[0] == kEsc && form[1] == '[') ||
                                   (!form.empty() && form[0] == kCsi8);
  }
  del_curterm(cur_term);
  return facts;
}

}  // namespace posix
