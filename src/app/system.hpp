// The system: one instance of every layer, built on the platform it is given.
#pragma once

#include "clocks/clocks.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "core/real.hpp"
#include "core/text.hpp"
#include "files/files.hpp"
#include "graphics/pixel_screen.hpp"

namespace platform {
class ConsoleDevice;
class FileSystem;
class TickClock;
}  // namespace platform

namespace app {

struct System {
  System(platform::ConsoleDevice& device, platform::TickClock& ticks,
         platform::FileSystem& file_system)
      : screen(pixels, device),
        input(screen, device, strings),
        files(file_system, strings),
        clock(ticks) {}

  core::StringSpace strings;
  core::PendingArithmetic arithmetic;
  graphics::PixelScreen pixels;
  console::Screen screen;
  console::LineInput input;
  files::Files files;
  clocks::Clock clock;
};

}  // namespace app
