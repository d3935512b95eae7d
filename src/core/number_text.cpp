// The free number format: the display form and file form of a real, and reading a number back.
#include "core/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace core {
namespace {

constexpr int kSignificantDigits = 16;
constexpr double kWholeLimit = 1e16;  // whole numbers below this are written in full
constexpr std::size_t kMaxMantissaDigits = 18;
constexpr int kMaxExponent = 324;
constexpr int kMaxScale = 306;  // the limit of |X - F|
constexpr std::uint32_t kRadixLimit = 65536;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Removes the zeros at the end of a text holding a point, then the point if nothing follows it.
void drop_trailing_zeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (!digits.empty() && digits.back() == '.') digits.pop_back();
}

// The digits text of a finite magnitude (zero or above).
std::string digits_text(double magnitude) {
  if (magnitude == 0.0) return "0";
  if (magnitude < kWholeLimit && std::floor(magnitude) == magnitude) {
    // Every whole double below 10^16 fits 64 bits exactly, so its digits are exact.
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                static_cast<std::uint64_t>(magnitude));
    return std::string(buffer.data(), result.ptr);
  }

  // to_chars rounds the exact binary value to nearest, ties to even: "d.ddddddddddddddde+XX".
  std::array<char, 40> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                              std::chars_format::scientific, kSignificantDigits - 1);
  const std::string_view scientific(buffer.data(),
                                    static_cast<std::size_t>(result.ptr - buffer.data()));
  std::string digits;
  digits.push_back(scientific[0]);
  digits.append(scientific.substr(2, kSignificantDigits - 1));
  const std::size_t e_at = scientific.find('e');
  const bool exponent_negative = scientific[e_at + 1] == '-';
  int exponent = 0;
  std::from_chars(scientific.data() + e_at + 2, scientific.data() + scientific.size(), exponent);
  if (exponent_negative) exponent = -exponent;

  std::string text;
  if (exponent >= 0 && exponent < kSignificantDigits) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    text = digits.substr(0, whole) + "." + digits.substr(whole);
    drop_trailing_zeros(text);
    return text;
  }
  if (exponent == -1) {
    text = "." + digits;
    drop_trailing_zeros(text);
    return text;
  }
  text = digits.substr(0, 1) + "." + digits.substr(1);
  drop_trailing_zeros(text);
  text.push_back('E');
  text.push_back(exponent < 0 ? '-' : '+');
  const int size = std::abs(exponent);  // at most 324 for a finite double
  text.push_back(static_cast<char>('0' + size / 100));
  text.push_back(static_cast<char>('0' + size / 10 % 10));
  text.push_back(static_cast<char>('0' + size % 10));
  return text;
}

// The radix form, `at` on the "&". Digits are read as far as they belong to the base, even past
// the 16-bit range, so that a too large number is read whole and gives 0.
Scanned scan_radix(std::string_view text, std::size_t at) {
  std::size_t pos = at + 1;
  std::uint32_t base = 8;
  if (pos < text.size()) {
    switch (text[pos]) {
      case 'H':
      case 'h':
        base = 16;
        ++pos;
        break;
      case 'O':
      case 'o':
      case 'Q':
      case 'q':
        ++pos;
        break;
      case 'B':
      case 'b':
        base = 2;
        ++pos;
        break;
      default:
        break;  // octal; this character is the first digit
    }
  }
  auto digit_value = [base](char c) -> int {
    int value = -1;
    if (is_digit(c)) {
      value = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    }
    return value < static_cast<int>(base) ? value : -1;
  };
  std::uint32_t number = 0;
  bool any_digit = false;
  bool too_large = false;
  for (; pos < text.size(); ++pos) {
    const int digit = digit_value(text[pos]);
    if (digit < 0) break;
    any_digit = true;
    if (!too_large) {
      number = number * base + static_cast<std::uint32_t>(digit);
      too_large = number >= kRadixLimit;
    }
  }
  if (!any_digit || too_large) return {0.0, pos};
  // The 16 bits are read as a signed number: &H8000 to &HFFFF are -32768 to -1.
  const int signed_number =
      number >= 32768 ? static_cast<int>(number) - 65536 : static_cast<int>(number);
  return {static_cast<double>(signed_number), pos};
}

// The decimal form, `at` on its first character. The whole pattern is always read, so that a
// number that gives 0 is still read to its end and nothing of it is left for the next reading.
Scanned scan_decimal(std::string_view text, std::size_t at) {
  std::size_t pos = at;
  const std::size_t size = text.size();
  bool negative = false;
  if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  // The mantissa's digits, integer and fraction together; only the first 18 are kept, since
  // more give 0 anyway.
  std::array<char, kMaxMantissaDigits> mantissa{};
  std::size_t digit_count = 0;
  std::size_t fraction_digits = 0;
  auto read_digits = [&](bool fraction) {
    for (; pos < size && is_digit(text[pos]); ++pos) {
      if (digit_count < mantissa.size()) mantissa[digit_count] = text[pos];
      ++digit_count;
      if (fraction) ++fraction_digits;
    }
  };
  read_digits(false);
  if (pos < size && text[pos] == '.') {
    ++pos;
    read_digits(true);
  }

  bool exponent_valid = true;
  int exponent = 0;
  if (pos < size &&
      (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    bool any_digit = false;
    for (; pos < size && is_digit(text[pos]); ++pos) {
      any_digit = true;
      // Once past 324 the value is 0 whatever follows; stop growing so nothing overflows.
      if (exponent <= kMaxExponent) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (!any_digit || exponent > kMaxExponent) exponent_valid = false;
    if (exponent_negative) exponent = -exponent;
  }

  const Scanned zero{0.0, pos};
  if (digit_count == 0 || digit_count > kMaxMantissaDigits || !exponent_valid) return zero;
  const int scale = exponent - static_cast<int>(fraction_digits);
  if (scale < -kMaxScale || scale > kMaxScale) return zero;

  // "<digits>e<scale>" handed to from_chars gives the double nearest the exact decimal value.
  std::array<char, kMaxMantissaDigits + 8> normalised{};
  std::size_t length = 0;
  for (std::size_t i = 0; i < digit_count; ++i) normalised[length++] = mantissa[i];
  normalised[length++] = 'e';
  auto written =
      std::to_chars(normalised.data() + length, normalised.data() + normalised.size(), scale);
  double value = 0.0;
  auto parsed =
      std::from_chars(normalised.data(), written.ptr, value, std::chars_format::scientific);
  // A value beyond the range of a double (up to 10^324 is within the limits above) is an
  // oversized number like any other and gives 0 rather than an infinity.
  if (parsed.ec != std::errc()) return zero;
  return {negative ? -value : value, pos};
}

}  // namespace

std::optional<std::string> format_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  std::string text(1, value < 0.0 ? '-' : ' ');  // minus zero is not below zero
  text += digits_text(std::fabs(value));
  text.push_back(' ');
  return text;
}

std::optional<std::string> file_form(double value) {
  auto text = format_number(value);
  if (!text) return std::nullopt;
  if (text->front() == ' ') text->erase(0, 1);
  text->pop_back();
  return text;
}

Scanned scan_number(std::string_view text, std::size_t position) {
  // A position past the end reads nothing, as at the end itself.
  std::size_t pos = position < text.size() ? position : text.size();
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) ++pos;
  if (pos < text.size() && text[pos] == '&') return scan_radix(text, pos);
  return scan_decimal(text, pos);
}

}  // namespace core
