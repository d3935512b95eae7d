// The tests' own reader of the usage log: fields, then records.
#include "support/log_reader.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace support {

namespace {

constexpr char kEndOfFileMark = 0x1A;
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kQuote = '"';
constexpr std::size_t kLongestField = 255;
const std::string kSeparator = "~~~~~~~~~~";

// A read position over the data of a log (its bytes before any end-of-file mark).
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  bool at_end() const { return at_ == data_.size(); }
  char peek() const { return data_[at_]; }
  char take() { return data_[at_++]; }

  // One field; false when the data ended before the field did.
  bool field(std::string& out) {
    out.clear();
    while (!at_end() && peek() == ' ') ++at_;
    if (at_end()) return false;
    if (peek() == kQuote) {
      ++at_;
      for (;;) {
        if (at_end()) return false;
        const char c = take();
        if (c == kQuote) break;
        out += c;
        if (out.size() == kLongestField) return true;
      }
      while (!at_end() && (peek() == ' ' || peek() == '\t')) ++at_;
      if (!at_end() && (peek() == ',' || peek() == kCr || peek() == kLf)) delimiter();
      return true;
    }
    for (;;) {
      if (at_end()) return false;
      const char c = peek();
      if (c == ',' || c == kCr || c == kLf) break;
      out += take();
      if (out.size() == kLongestField) return true;
    }
    delimiter();
    return true;
  }

 private:
  // The character that ended a field, and the line end bytes that belong with it.
  void delimiter() {
    const char c = take();
    if (c == kCr) {
      while (!at_end() && peek() == kLf) ++at_;
    } else if (c == kLf && !at_end() && (peek() == kCr || peek() == kLf)) {
      ++at_;
      while (!at_end() && peek() == kLf) ++at_;
    }
  }

  std::string_view data_;
  std::size_t at_ = 0;
};

std::optional<int> digits(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoi(text);
}

}  // namespace

LogFields read_fields(std::string_view bytes) {
  LogFields fields;
  Cursor cursor(bytes.substr(0, bytes.find(kEndOfFileMark)));
  for (std::string field; !cursor.at_end();) {
    if (!cursor.field(field)) {
      fields.error = kReadPastTheEnd;
      break;
    }
    fields.lines.push_back(field);
  }
  return fields;
}

LogFields read_log_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, kNoLog};
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return read_fields(bytes);
}

std::optional<std::vector<LoggedRecord>> records_of(const std::vector<std::string>& lines) {
  if (lines.size() % 6 != 0) return std::nullopt;
  std::vector<LoggedRecord> records;
  for (std::size_t i = 0; i < lines.size(); i += 6) {
    const std::optional<int> h = digits(lines[i + 3]);
    const std::optional<int> m = digits(lines[i + 4]);
    const std::optional<int> s = digits(lines[i + 5]);
    if (lines[i] != kSeparator || !h || !m || !s) return std::nullopt;
    records.push_back({lines[i + 1], lines[i + 2], *h, *m, *s});
  }
  return records;
}

}  // namespace support
