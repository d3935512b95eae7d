// The character-cell view: text cells as characters, every other cell as its best block element.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "terminal/views/graphics_view.hpp"

namespace terminal {

// What one terminal cell shows: a character in a foreground colour on a background colour.
struct CellShape {
  char32_t character = U' ';
  std::uint8_t foreground = 0;
  std::uint8_t background = 0;
  friend bool operator==(const CellShape&, const CellShape&) = default;
};

// The block element and colours that match the 8x16 pixels of cell row `row` (0-24), column
// `column` (0-79) with the fewest wrong pixels: a space in one colour, or a block a font draws
// edge to edge (a left one to seven eighths, the right half, a lower one to seven eighths, the
// upper half, a quadrant) in a colour other than 0 on colour 0. In no pixel row does it show a
// colour other than 0 where the pixels are mostly another colour. A space always has its
// foreground equal to its background. Without `blocks` (a terminal that is not UTF-8) it is
// always a space in the cell's most common colour.
CellShape best_block(const graphics::PixelScreen& pixels, int row, int column, bool blocks);

class CellView final : public GraphicsView {
 public:
  // `utf8`: the terminal takes UTF-8; without it the view sends ASCII only, with "?" for any
  // other character and spaces for blocks.
  explicit CellView(bool utf8) : utf8_(utf8) {}

  void update(const graphics::PixelScreen& pixels, const graphics::PixelScreen::Damage& damage,
              console::Cursor cursor, std::string& out) override;
  void invalidate() override;
  void leave(std::string& out) override;

 private:
  struct Shown {
    CellShape shape;
    bool valid = false;
  };
  std::array<std::array<Shown, graphics::kTextColumns>, graphics::kTextRows> shown_{};
  bool utf8_;
  bool started_ = false;
  console::Cursor placed_cursor_{0, 0};
};

}  // namespace terminal
