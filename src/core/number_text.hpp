// The free number format: the display form and file form of a real, and reading a number back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The display form: sign position ("-" or a blank), the digits text, one trailing blank. Empty
// when the value is not finite.
std::optional<std::string> format_number(double value);

// The file form: the display form without its leading blank and its trailing blank.
std::optional<std::string> file_form(double value);

struct Scanned {
  double value = 0.0;
  std::size_t end = 0;  // the position of the first character not read
};

// Reads the number at `position` (after blanks, tabs and line feeds): decimal or radix form.
// Never fails: text that holds no number, or an oversized one, gives 0.
Scanned scan_number(std::string_view text, std::size_t position);

// The value of the number at the start of `text`.
inline double parse_number(std::string_view text) {
  return scan_number(text, 0).value;
}

}  // namespace core
