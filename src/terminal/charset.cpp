// Each code page 866 byte as the terminal's character set writes it: UTF-8, or as the locale's
// encoding converts it.
#include "terminal/charset.hpp"

#include <cctype>
#include <optional>
#include <string>

#include "core/cp866.hpp"
#include "terminal/escapes.hpp"

namespace terminal {

namespace {

std::string utf8_of(char32_t c) {
  std::string out;
  escapes::append_utf8(out, c);
  return out;
}

// UTF-8, or plain ASCII: the C locale (LANG unset) says nothing about the terminal, which in
// practice is UTF-8, and ASCII could show none of the Russian texts anyway.
bool names_utf8(std::string_view codeset) {
  std::string name;
  for (const char c : codeset)
    if (c != '-' && c != '_')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf8" || name == "ansix3.41968" || name == "ascii" || name == "usascii";
}

// The character's bytes, or '?' when the set has none or they hold a control byte.
std::string shown(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->empty()) return "?";
  for (const char c : *bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "?";
  }
  return *bytes;
}

}  // namespace

Charset::Charset(platform::TextEncoding& encoding) : utf8_(names_utf8(encoding.codeset())) {
  for (int b = 0; b < 256; ++b) {
    const std::string utf8 = utf8_of(core::kCp866ToUnicode[b]);
    glyphs_[b] = utf8_ ? utf8 : shown(encoding.encode(utf8));
  }
}

}  // namespace terminal
