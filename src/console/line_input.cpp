// Keyboard line input: the line editor and the field rules of the typed line.
#include "console/line_input.hpp"

#include "console/screen.hpp"
#include "core/cp866.hpp"
#include "core/number_text.hpp"
#include "core/run_time_error.hpp"
#include "platform/console_device.hpp"

namespace console {

namespace {
constexpr char kComma = ',';
constexpr bool is_field_blank(char c) {
  return c == ' ' || c == core::kTab || c == core::kLf;
}
}  // namespace

LineInput::LineInput(Screen& screen, platform::ConsoleDevice& device, core::StringSpace& strings)
    : screen_(screen), device_(device), strings_(strings) {}

void LineInput::read_input_line(std::string_view prompt, bool question) {
  screen_.put_bytes(prompt);
  if (question) screen_.put_bytes("? ");
  edit_line();
  screen_.end_line();
}

void LineInput::edit_line() {
  using Kind = platform::Key::Kind;
  line_.clear();
  field_ = 0;
  screen_.show_input_cursor(true);
  for (;;) {
    const platform::Key key = device_.next_key();
    switch (key.kind) {
      case Kind::kCharacter:
        if (line_.size() < kMaxLine && key.code >= 32 && key.code <= 126) {
          line_.push_back(static_cast<char>(key.code));
          screen_.put_byte(key.code);
        }
        break;
      case Kind::kBackspace:
      case Kind::kLeft:
        if (!line_.empty()) rub_out_last();
        break;
      case Kind::kEsc:
        while (!line_.empty()) rub_out_last();
        break;
      case Kind::kEnter:
        screen_.show_input_cursor(false);
        return;
      case Kind::kEndOfInput:
        screen_.show_input_cursor(false);
        throw core::InputClosed{};
      case Kind::kOther:
        break;
    }
  }
}

// One cell back, a blank there, and the cursor back onto that cell.
void LineInput::rub_out_last() {
  line_.pop_back();
  screen_.cursor_back();
  screen_.erase_cell();
}

void LineInput::skip_blanks() {
  while (field_ < line_.size() && is_field_blank(line_[field_])) ++field_;
}

core::Text LineInput::take_text_field(core::Site site) {
  skip_blanks();
  std::string_view rest = std::string_view(line_).substr(field_);
  std::string_view field;
  if (!rest.empty() && rest.front() == core::kQuote) {
    const std::size_t close = rest.find(core::kQuote, 1);
    field = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    field_ = close == std::string_view::npos ? line_.size() : field_ + close + 1;
    while (field_ < line_.size() && line_[field_] == ' ') ++field_;
  } else {
    const std::size_t comma = rest.find(kComma);
    field = rest.substr(0, comma);
    field_ += field.size();
  }
  if (field_ < line_.size() && line_[field_] == kComma) ++field_;
  return core::Text(strings_, field, site);
}

double LineInput::take_number_field() {
  skip_blanks();
  const core::Scanned scanned = core::scan_number(line_, field_);
  field_ = scanned.end;
  while (field_ < line_.size() && line_[field_] == ' ') ++field_;
  if (field_ < line_.size() && line_[field_] == kComma) {
    ++field_;
    while (field_ < line_.size() && line_[field_] == ' ') ++field_;
  }
  return scanned.value;
}

}  // namespace console
