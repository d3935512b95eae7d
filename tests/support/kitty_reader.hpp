// A kitty terminal's images, read back from a view's bytes by a strict PNG reader: the harness
// of the kitty view's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graphics/pixel_screen.hpp"

namespace support {

// The RGB image of a kitty stream's transmission, with its size, the control keys of its first
// chunk and the cell the cursor was moved to before it (where the terminal places it).
struct KittyImage {
  std::string keys;
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  int row = 1, column = 1;
  int key(const std::string& name) const {
    for (std::size_t at = 0; (at = keys.find(name + "=", at)) != std::string::npos; ++at)
      if (at == 0 || keys[at - 1] == ',') return std::stoi(keys.substr(at + name.size() + 1));
    return -1;
  }
};

// Decodes `png` into `image` as a strict reader of what the view sends would: the signature;
// IHDR first (4-bit palette indexes, not interlaced), PLTE before the image data, the IDAT
// chunks one after another, IEND last with nothing after it, no other chunk; every chunk's CRC;
// one zlib stream of exactly the scanlines, each of filter type 0 (the only one the view uses);
// every index within the palette.
void decode_png(const std::vector<std::uint8_t>& png, KittyImage& image);

// The images a stream transmits, decoded, in order; the ids of those it deletes to `deleted`.
std::vector<KittyImage> kitty_images(const std::string& out, std::vector<int>* deleted = nullptr);

// What a kitty terminal shows of the screen's 80x30 cells of the view's cell size (8x16 by
// default, 640x480 pixels): the images in z order, each placed at its cell and covering its c by
// r cells, one image cell to one terminal cell.
class KittyCanvas {
 public:
  explicit KittyCanvas(int cell_width = 8, int cell_height = 16)
      : cell_width_(cell_width), cell_height_(cell_height) {}
  // Takes the stream's images, placed where their cursor was, and its deletions.
  void feed(const std::string& out);
  // The 80x30 cells as RGB, the images painted in z order.
  std::vector<std::uint8_t> rgb() const;
  std::size_t images() const { return shown_.size(); }

 private:
  int width() const { return 80 * cell_width_; }
  int height() const { return 30 * cell_height_; }

  int cell_width_, cell_height_;
  std::map<int, KittyImage> shown_;
};

// The RGB pixels `rgb` (640x480) show the screen in the PC palette.
void expect_rgb_shows(const std::vector<std::uint8_t>& rgb, const graphics::PixelScreen& screen);

}  // namespace support
