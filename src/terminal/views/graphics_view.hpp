// The terminal view of the pixel screen: sixel, kitty graphics, or character cells.
#pragma once

#include <memory>
#include <string>

#include "console/screen.hpp"
#include "graphics/pixel_screen.hpp"

namespace terminal {

// What the terminal told us about itself at start-up.
struct Capabilities {
  bool sixel = false;     // device attributes reply holds attribute 4
  bool kitty = false;     // answered the kitty graphics query
  int cell_width_px = 0;  // 0 when unknown
  int cell_height_px = 0;
  int sixel_width_px = 0;  // the largest sixel image it takes (XTSMGRAPHICS), 0 when not told
  int sixel_height_px = 0;
  bool utf8 = true;  // the locale's charset is UTF-8
};

class GraphicsView {
 public:
  virtual ~GraphicsView() = default;

  // Appends to `out` the bytes that bring the terminal from what this view last sent to what
  // `pixels` holds now; `damage` names the cells changed since the last call. Leaves the terminal
  // cursor hidden and placed where the program's cursor is.
  virtual void update(const graphics::PixelScreen& pixels,
                      const graphics::PixelScreen::Damage& damage, console::Cursor cursor,
                      std::string& out) = 0;
  // The terminal lost what was shown (resize, continue after a stop): the next update sends all.
  virtual void invalidate() = 0;
  // Appends the bytes that remove the image and clear the area, for the switch back. Only the
  // bytes: the view's idea of what is shown stays, so they can be learnt in advance (for an exit
  // by signal); showing graphics again after a real switch back starts with invalidate().
  virtual void leave(std::string& out) = 0;
  // The terminal's height in rows, told before each update.
  virtual void set_terminal_rows(int /*rows*/) {}
};

std::unique_ptr<GraphicsView> make_graphics_view(const Capabilities& capabilities);

}  // namespace terminal
