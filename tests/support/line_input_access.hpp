// The line a line input holds as typed so far, read by the tests and the fuzz target: the fields
// taken from it split and trim it, so they cannot show every edit.
#pragma once

#include <string_view>

#include "console/line_input.hpp"

namespace support {

struct LineInputAccess {
  static std::string_view typed_line(const console::LineInput& input) { return input.line_; }
};

inline std::string_view typed_line_of(const console::LineInput& input) {
  return LineInputAccess::typed_line(input);
}

}  // namespace support
