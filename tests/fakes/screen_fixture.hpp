// A screen model with its pixel screen and a scripted console device, and ways to read it back.
#pragma once

#include <string>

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

  // The bytes of a row, with unknown cells as '?' and trailing blanks and unknowns removed.
  std::string row(int r) const { return row_text(screen, r); }

  static std::string row_text(const console::Screen& screen, int r) {
    std::string text;
    for (int c = 1; c <= console::kColumns; ++c) {
      const console::Cell& cell = screen.cell(r, c);
      text.push_back(cell.known ? static_cast<char>(cell.byte) : '?');
    }
    text.erase(text.find_last_not_of(" ?") + 1);
    return text;
  }
};

}  // namespace fakes
