// The character set of the user's locale: its name, and a converter from UTF-8 into it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TextEncoding {
 public:
  virtual ~TextEncoding() = default;

  // The locale's name for the set: "UTF-8", "KOI8-R", "ANSI_X3.4-1968" (the C locale's).
  virtual std::string codeset() const = 0;
  // One character, given as UTF-8, as the set's bytes; nullopt when the set lacks it.
  virtual std::optional<std::string> encode(std::string_view utf8) = 0;
};

}  // namespace platform
