// The console device on a fake terminal, with the fake clock its waits run on, a UTF-8 encoding,
// and the screen models it shows.
#pragma once

#include "console/screen.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/terminal_console.hpp"

namespace fakes {

struct TerminalRig {
  FakeTerminal terminal;
  FakeClock clock;
  FakeEncoding encoding;
  terminal::TerminalConsole device{terminal, clock, encoding};
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, device};

  // `term`: the terminal's name in TERM.
  explicit TerminalRig(const char* term = "xterm") {
    terminal.set_environment("TERM", term);
    terminal.keep_time_on(clock);
    device.attach(screen, pixels);
  }
};

}  // namespace fakes
