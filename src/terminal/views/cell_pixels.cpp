// Terminal pixels of the pixel screen, one cell row at a time.
#include "terminal/views/cell_pixels.hpp"

#include <cstring>

namespace terminal {

CellPixels::CellPixels(int cell_width, int cell_height)
    : source_x_(static_cast<std::size_t>(cell_width)),
      source_y_(static_cast<std::size_t>(cell_height)),
      shrinks_(cell_width < graphics::kCellWidth || cell_height < graphics::kCellHeight) {
  if (shrinks_) font_.emplace(cell_width, cell_height);
  for (int x = 0; x < cell_width; ++x) source_x_[x] = x * graphics::kCellWidth / cell_width;
  for (int y = 0; y < cell_height; ++y) source_y_[y] = y * graphics::kCellHeight / cell_height;
}

void CellPixels::row(const graphics::PixelScreen& pixels, int cell_row, int left, int right, int y,
                     std::uint8_t* out) const {
  const int width = cell_width();
  const std::uint8_t* line = pixels.row(cell_row * graphics::kCellHeight + source_y_[y]);
  if (width == graphics::kCellWidth && !shrinks_) {
    std::memcpy(out, line + left * graphics::kCellWidth,
                static_cast<std::size_t>((right - left + 1) * graphics::kCellWidth));
    return;
  }
  for (int column = left; column <= right; ++column, out += width) {
    // Cells that only grow show every line of the glyph by scaling alone.
    const auto text = shrinks_ ? pixels.cell_text(cell_row, column) : std::nullopt;
    if (text) {
      // The cell's pixels are the glyph in its colour on 0, or inverted: 15 - colour on 15.
      const auto ink = static_cast<std::uint8_t>(text->inverted ? 15 - text->colour : text->colour);
      const auto paper = static_cast<std::uint8_t>(text->inverted ? 15 : 0);
      const std::uint64_t bits = font_->row(text->byte, y);
      for (int x = 0; x < width; ++x) out[x] = (bits >> x) & 1u ? ink : paper;
      continue;
    }
    const std::uint8_t* cell = line + column * graphics::kCellWidth;
    for (int x = 0; x < width; ++x) out[x] = cell[source_x_[x]];
  }
}

}  // namespace terminal
