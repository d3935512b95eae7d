// The usage log as CSV: records found by their separator lines, fields quoted as CSV asks.
#include "launch/log_csv.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "app/screen_texts.hpp"
#include "core/cp866.hpp"

namespace launch {

namespace {

constexpr std::size_t kFieldsPerRecord = 5;  // name, date, hours, minutes, seconds
constexpr std::string_view kHeaderRow = "name,date,hours,minutes,seconds,total_seconds";
constexpr std::string_view kRowEnd = "\r\n";

void append_utf8(std::string& out, char32_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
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

// hours * 3600 + minutes * 60 + seconds when all three are whole numbers and the sum fits.
std::optional<std::int64_t> total_seconds(const LogRecord& record) {
  if (record.fields.size() < kFieldsPerRecord) return std::nullopt;
  const auto hours = whole_number(record.fields[2]);
  const auto minutes = whole_number(record.fields[3]);
  const auto seconds = whole_number(record.fields[4]);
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
// apostrophe makes the spreadsheet show it as it is. Plain numbers (a negative time) are left.
bool starts_like_a_formula(std::string_view field) {
  if (field.empty()) return false;
  const char first = field.front();
  if (first != '=' && first != '+' && first != '-' && first != '@') return false;
  return !whole_number(field).has_value();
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

std::vector<LogRecord> split_records(const app::LoadedLines& lines) {
  std::vector<LogRecord> records;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index].view();
    if (line == app::texts::kRecordSeparator.view()) {
      records.emplace_back();
      continue;
    }
    if (records.empty()) records.emplace_back();  // lines before the first separator
    LogRecord& record = records.back();
    if (record.fields.size() < kFieldsPerRecord)
      record.fields.push_back(line);
    else
      ++record.extra_lines;
  }
  return records;
}

std::string csv_of_records(const std::vector<LogRecord>& records) {
  std::string out(kHeaderRow);
  out += kRowEnd;
  for (const LogRecord& record : records) {
    for (std::size_t column = 0; column < kFieldsPerRecord; ++column) {
      if (column < record.fields.size()) append_field(out, record.fields[column]);
      out += ',';
    }
    if (const auto total = total_seconds(record)) out += std::to_string(*total);
    out += kRowEnd;
  }
  return out;
}

std::string utf8_of_cp866(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) append_utf8(out, core::kCp866ToUnicode[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace launch
