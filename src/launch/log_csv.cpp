// The usage log as CSV: a row a record, fields quoted as CSV asks, formulas kept as text.
#include "launch/log_csv.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/cp866.hpp"
#include "terminal/escapes.hpp"

namespace launch {

namespace {

using Field = app::UsageRecord::Field;
constexpr std::string_view kRowEnd = kCsvHeaderRow.substr(kCsvHeaderRow.size() - 2);

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// A whole number in decimal digits, with a minus sign or not, that fits 64 bits.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A negative number as a spreadsheet reads one: a minus sign, digits with at most one decimal
// point among them, and an exponent or not (-5, -1.5, -.5, -2E-3).
bool is_negative_number(std::string_view text) {
  if (text.size() < 2 || text.front() != '-') return false;
  std::size_t at = 1;
  std::size_t digits = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    if (is_digit(text[at])) {
      ++digits;
    } else if (text[at] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (at == text.size()) return true;
  if (text[at] != 'E' && text[at] != 'e') return false;
  ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == text.size()) return false;
  for (; at < text.size(); ++at)
    if (!is_digit(text[at])) return false;
  return true;
}

// hours * 3600 + minutes * 60 + seconds when all three are whole numbers and the sum fits.
std::optional<std::int64_t> total_seconds(const app::UsageRecord& record) {
  if (record.present < app::UsageRecord::kFields) return std::nullopt;
  const auto hours = whole_number(record[Field::kHours]);
  const auto minutes = whole_number(record[Field::kMinutes]);
  const auto seconds = whole_number(record[Field::kSeconds]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  std::int64_t total = 0;
  std::int64_t minute_seconds = 0;
  if (__builtin_mul_overflow(*hours, 3600, &total) ||
      __builtin_mul_overflow(*minutes, 60, &minute_seconds) ||
      __builtin_add_overflow(total, minute_seconds, &total) ||
      __builtin_add_overflow(total, *seconds, &total))
    return std::nullopt;
  return total;
}

// A spreadsheet takes a cell that begins with one of these as a formula and runs it. The names
// and dates are typed by whoever uses the stopwatch, so such a text is kept as text: a leading
// apostrophe makes the spreadsheet show it as it is. A number (a negative time) is no formula:
// it is left as it is.
bool starts_like_a_formula(std::string_view field) {
  if (field.empty()) return false;
  const char first = field.front();
  if (first != '=' && first != '+' && first != '-' && first != '@') return false;
  return !is_negative_number(field);
}

void append_field(std::string& out, std::string_view cp866_text) {
  std::string text = starts_like_a_formula(cp866_text) ? "'" : "";
  text += utf8_of_cp866(cp866_text);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void append_csv_row(std::string& out, const app::UsageRecord& record) {
  for (std::size_t field = 0; field < app::UsageRecord::kFields; ++field) {
    if (field < record.present) append_field(out, record.fields[field]);
    out += ',';
  }
  if (const auto total = total_seconds(record)) out += std::to_string(*total);
  out += kRowEnd;
}

std::string utf8_of_cp866(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    terminal::escapes::append_utf8(out, core::kCp866ToUnicode[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace launch
