// A sixel terminal's image area, read back from a view's bytes with libsixel: the harness of
// the sixel view's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/pixel_screen.hpp"
#include "support/view_pages.hpp"

namespace support {

struct Dcs {
  int row, column;  // the cursor when it started
  std::string bytes;
};

// The DCS strings of a stream, each with the cursor position given before it.
std::vector<Dcs> sixel_images(const std::string& out);

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> palette;  // RGB
};

Decoded decode_sixel(const std::string& dcs);

// A terminal's image area for a sixel stream: each image pasted where its cursor was.
class SixelCanvas {
 public:
  SixelCanvas(int cell_width, int cell_height)
      : cell_width_(cell_width),
        cell_height_(cell_height),
        font_(cell_width, cell_height),
        pixels_(static_cast<std::size_t>(80 * cell_width * 30 * cell_height), -1) {}

  // Pastes each image of the stream where its cursor was; checks its colours and bounds.
  void feed(const std::string& out);
  // Every terminal pixel shows what it stands for (see expected_pixel).
  void expect_shows(const graphics::PixelScreen& screen) const;

  // The terminal pixels of cell row `row`, column `column` (both from 1), as text.
  std::string cell(int row, int column) const {
    std::string s;
    for (int y = (row - 1) * cell_height_; y < row * cell_height_; ++y)
      for (int x = (column - 1) * cell_width_; x < column * cell_width_; ++x)
        s += static_cast<char>('a' + pixels_[y * width() + x]);
    return s;
  }

 private:
  int width() const { return 80 * cell_width_; }
  int height() const { return 30 * cell_height_; }

  int cell_width_, cell_height_;
  CellFont font_;
  std::vector<int> pixels_;
};

}  // namespace support
