// The terminal's character set: each code page 866 byte as the bytes of its character there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// The character set of the user's locale (LC_CTYPE as the environment sets it), read without
// changing the program's own locale.
std::string locale_codeset();

// Each code page 866 byte as the bytes of its character in the terminal's character set.
class Charset {
 public:
  // "UTF-8" or any name iconv knows; a character the set lacks is shown as '?'.
  explicit Charset(std::string_view codeset);
  std::string_view glyph(std::uint8_t byte) const { return glyphs_[byte]; }
  bool utf8() const noexcept { return utf8_; }

 private:
  std::array<std::string, 256> glyphs_;
  bool utf8_ = true;
};

}  // namespace terminal
