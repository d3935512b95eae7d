// A screen model with its pixel screen and a scripted console device, and ways to read it back.
#pragma once

#include <string>
#include <string_view>

#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "core/text.hpp"
#include "fakes/fake_console_device.hpp"
#include "graphics/pixel_screen.hpp"

namespace fakes {

struct ScreenFixture {
  fakes::FakeConsoleDevice device;
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, device};
  core::StringSpace strings;
  console::LineInput input{screen, device, strings};

  // A cell the program has not written (it shows what the terminal had).
  static constexpr char kUnknown = '\x7f';

  // The bytes of a row, with unknown cells as kUnknown and trailing blanks and unknowns removed.
  std::string row(int r) const { return row_text(screen, r); }

  static std::string row_text(const console::Screen& screen, int r) {
    std::string text;
    for (int c = 1; c <= console::kColumns; ++c) {
      const console::Cell& cell = screen.cell(r, c);
      text.push_back(cell.known ? static_cast<char>(cell.byte) : kUnknown);
    }
    text.erase(text.find_last_not_of(std::string_view(" \x7f")) + 1);
    return text;
  }
};

}  // namespace fakes
