// What the fuzz targets check with: a trap on any fault, and the strict terminal model set up
// for the text renderer (CSI cursor moves, colours with blink, erase of the screen and of a row's
// end, scroll region, scroll, cursor mode, CR and LF, UTF-8 text), trapping on anything else.
#pragma once

#include <string_view>

#include "support/strict_terminal.hpp"

namespace fuzzcheck {

[[noreturn]] inline void fail() {
  __builtin_trap();
}
inline void check(bool condition) {
  if (!condition) fail();
}

// For the model: a fault ends the run at once, where the fuzzer shows it.
inline void trap_on_fault(const std::string&) {
  fail();
}

class Terminal : public support::StrictTerminal {
 public:
  Terminal(int rows, int columns)
      : StrictTerminal(rows, columns, trap_on_fault,
                       {.csi_finals = "HCDmJKrShl",
                        .bright_backgrounds = false,
                        .blink = true,
                        .line_controls = true}) {}
};

inline char32_t decode(std::string_view glyph) {
  return support::decode_utf8(glyph);
}

}  // namespace fuzzcheck
