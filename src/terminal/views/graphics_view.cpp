// The choice of graphics view from what the terminal can do.
#include "terminal/views/graphics_view.hpp"

#include "terminal/views/cell_view.hpp"
#include "terminal/views/kitty_view.hpp"
#include "terminal/views/sixel_view.hpp"

namespace terminal {

std::unique_ptr<GraphicsView> make_graphics_view(const Capabilities& capabilities) {
  if (capabilities.sixel) {
    SixelLimit limit;
    if (capabilities.sixel_width_px > 0 && capabilities.sixel_height_px > 0)
      limit = {capabilities.sixel_width_px, capabilities.sixel_height_px};
    return std::make_unique<SixelView>(capabilities.cell_width_px, capabilities.cell_height_px,
                                       limit);
  }
  if (capabilities.kitty)
    return std::make_unique<KittyView>(capabilities.cell_width_px, capabilities.cell_height_px);
  return std::make_unique<CellView>(capabilities.utf8);
}

}  // namespace terminal
