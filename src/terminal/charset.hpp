// The terminal's character set: each code page 866 byte as the bytes of its character there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_encoding.hpp"

namespace terminal {

// Each code page 866 byte as the bytes of its character in the terminal's character set.
class Charset {
 public:
  // UTF-8 (and plain ASCII) is built in; any other set is asked of `encoding`, once for each
  // byte. A character the set lacks, or one it would give as a control byte, is shown as '?'.
  explicit Charset(platform::TextEncoding& encoding);
  std::string_view glyph(std::uint8_t byte) const { return glyphs_[byte]; }
  bool utf8() const noexcept { return utf8_; }

 private:
  std::array<std::string, 256> glyphs_;
  bool utf8_ = true;
};

}  // namespace terminal
