// The switch to the graphics screen and filled boxes.
#include "console/graphics_mode.hpp"

#include "console/screen.hpp"
#include "core/run_time_error.hpp"
#include "graphics/pixel_screen.hpp"

namespace console {

void set_graphics_screen(Screen& screen, graphics::PixelScreen& pixels) {
  if (screen.mode() == Mode::kGraphics) {
    screen.set_color(15);
    return;
  }
  // Every terminal can show the pixel screen (as sixel, kitty graphics or character cells), so
  // the refusal with error 5 never happens here.
  pixels.clear();
  screen.enter_graphics_mode();
}

void fill_box(Screen& screen, graphics::PixelScreen& pixels, double x1, double y1, double x2,
              double y2, double colour, core::Site site) {
  if (screen.mode() != Mode::kGraphics)
    core::raise_error(core::error_number::kIllegalFunctionCall, site);
  pixels.fill_box(x1, y1, x2, y2, colour, site);
}

}  // namespace console
