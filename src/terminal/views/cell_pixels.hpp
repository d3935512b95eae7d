// The pixel screen at the terminal's cell size: text cells drawn with glyphs fitted to the cell,
// everything else scaled by the nearest pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/fitted_font.hpp"
#include "graphics/pixel_screen.hpp"

namespace terminal {

class CellPixels {
 public:
  // `cell_width` 1..64, `cell_height` 1..128.
  CellPixels(int cell_width, int cell_height);

  int cell_width() const { return static_cast<int>(source_x_.size()); }
  int cell_height() const { return static_cast<int>(source_y_.size()); }

  // Writes the colours of terminal pixel row `y` (0 to cell_height - 1) of cell row `cell_row`,
  // cell columns `left` to `right`, to `out`, which holds (right - left + 1) * cell_width.
  // A cell that holds a character shows its fitted glyph, so a cell smaller than 8x16 loses no
  // stroke of it; bars and everything else keep the exact scaled geometry.
  void row(const graphics::PixelScreen& pixels, int cell_row, int left, int right, int y,
           std::uint8_t* out) const;

 private:
  std::vector<int> source_x_;  // the screen column, within its cell, of each terminal column
  std::vector<int> source_y_;
  bool shrinks_;  // narrower or shorter than the screen's cells: text needs its fitted glyphs
  // Made only for cells that shrink: fitting all 256 glyphs takes longer than drawing a page.
  std::optional<graphics::FittedFont> font_;
};

}  // namespace terminal
