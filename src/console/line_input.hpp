// Keyboard line input: the prompt, the line editor, and the fields of the typed line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/site.hpp"
#include "core/text.hpp"

namespace platform {
class ConsoleDevice;
}
namespace support {
struct LineInputAccess;
}

namespace console {

class Screen;

class LineInput {
 public:
  static constexpr std::size_t kMaxLine = 255;

  LineInput(Screen& screen, platform::ConsoleDevice& device, core::StringSpace& strings);

  // Writes the prompt (and "? " when `question`), runs the line editor, then one line end.
  // Throws core::InputClosed when the keys run out.
  void read_input_line(std::string_view prompt, bool question);
  // The next field of the typed line as a text value.
  core::Text take_text_field(core::Site site = std::source_location::current());
  // The next field of the typed line as a number (0 when it holds none).
  double take_number_field();

 private:
  // The tests and the fuzz target check the editing by the line as typed so far.
  friend struct ::support::LineInputAccess;

  void edit_line();
  void rub_out_last();
  void skip_blanks();

  Screen& screen_;
  platform::ConsoleDevice& device_;
  core::StringSpace& strings_;
  std::string line_;
  std::size_t field_ = 0;
};

}  // namespace console
