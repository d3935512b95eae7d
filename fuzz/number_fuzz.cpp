// Fuzz target for the number text: scan_number at every position, and the forms of any double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/number_text.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Magnitudes whose file form reads back: beyond them the 16-digit text can leave the range that
// reading accepts (X - F outside -306..306, as in 6E+307, or rounded past the largest double).
constexpr double kSmallest = 1e-290;
constexpr double kLargest = 1e307;

// The file form of a finite value is read whole, and reads back to within its 16-digit rounding.
void check_forms(double value) {
  const auto display = core::format_number(value);
  if (!std::isfinite(value)) {
    check(!display.has_value() && !core::file_form(value).has_value());
    return;
  }
  check(display.has_value() && display->size() >= 3 && display->size() <= 24);
  check(display->back() == ' ' && (display->front() == ' ' || display->front() == '-'));
  for (char c : display->substr(1, display->size() - 2)) {
    check((c >= '0' && c <= '9') || c == '.' || c == 'E' || c == '+' || c == '-');
  }
  const auto file = core::file_form(value);
  check(file.has_value() && !file->empty());
  const core::Scanned again = core::scan_number(*file, 0);
  check(again.end == file->size());
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    check(again.value == 0.0);
  } else if (magnitude >= kSmallest && magnitude < kLargest) {
    check(std::fabs(again.value - value) <= 1e-15 * magnitude);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t position = 0; position <= text.size(); ++position) {
    const core::Scanned scanned = core::scan_number(text, position);
    check(scanned.end >= position && scanned.end <= text.size());
    check(std::isfinite(scanned.value));
    check(core::parse_number(text.substr(position)) == scanned.value);
    check_forms(scanned.value);
  }
  // The input's first bytes as a double reach every layout, and the values that are not finite.
  if (size >= sizeof(double)) {
    double value = 0.0;
    std::memcpy(&value, data, sizeof value);
    check_forms(value);
  }
  return 0;
}
