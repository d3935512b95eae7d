// The whole program on the fakes: keys in, screen rows and file bytes out, a virtual clock.
#pragma once

#include <optional>
#include <string>

#include "app/run_program.hpp"
#include "app/system.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_console_device.hpp"
#include "fakes/fake_file_system.hpp"
#include "fakes/screen_fixture.hpp"

namespace fakes {

struct Scenario {
  explicit Scenario(std::int64_t clock_ticks = 0) : clock(clock_ticks) {}

  FakeConsoleDevice device;
  FakeClock clock;
  FakeFileSystem files;
  app::System system{device, clock, files};

  // How the run ended: by itself (an outcome), or stopped from outside by the clock.
  struct End {
    std::optional<app::Outcome> outcome;
    bool stopped = false;
  };
  End run() {
    try {
      return {app::run_program(system), false};
    } catch (const StoppedFromOutside&) {
      return {std::nullopt, true};
    }
  }

  std::string row(int r) const { return ScreenFixture::row_text(system.screen, r); }
  // A text row of the graphics screen, from the characters its cells still hold (a blank for a
  // cell that holds none, or whose pixels a bar has changed since), trailing blanks removed.
  std::string graphics_row(int r) const {
    std::string text;
    for (int c = 0; c < console::kColumns; ++c) {
      const auto cell = system.pixels.cell_text(r - 1, c);
      text.push_back(cell ? static_cast<char>(cell->byte) : ' ');
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // True when exactly the pixels of the box (both corners included) in the text band have
  // `colour` in the pixel rows and columns given.
  bool box_is(int left, int top, int right, int bottom, int colour) const {
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x)
        if (system.pixels.row(y)[x] != colour) return false;
    return true;
  }

  std::string log() const { return files.file("secunda.txt").value_or("<missing>"); }
};

// The bytes of a text line and of a number line of the usage log.
inline std::string text_line(std::string_view text) {
  return "\"" + std::string(text) + "\"\r\n";
}
inline std::string number_line(std::string_view digits) {
  return std::string(digits) + "\r\n";
}

}  // namespace fakes
