// The kitty graphics view: the pixel screen as one 16-colour PNG image, changes as small images
// placed over it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terminal/views/cell_pixels.hpp"
#include "terminal/views/graphics_view.hpp"

namespace terminal {

class KittyView final : public GraphicsView {
 public:
  // The image id this view uses; a constant, so a restart replaces a leftover image.
  static constexpr std::uint32_t kImageId = 0x5E6B;
  // Changes since the whole image go over it as images of the changed cells, each with the next
  // id and a higher z-index; past this many, or for a change of a large part of the screen, the
  // whole image is sent again and the patches are deleted.
  static constexpr int kMaxPatches = 8;

  // `cell_width_px` and `cell_height_px` are the terminal's cell size, 0 when unknown.
  KittyView(int cell_width_px, int cell_height_px);
  ~KittyView() override;
  KittyView(const KittyView&) = delete;
  KittyView& operator=(const KittyView&) = delete;

  void update(const graphics::PixelScreen& pixels, const graphics::PixelScreen::Damage& damage,
              console::Cursor cursor, std::string& out) override;
  void invalidate() override;
  void leave(std::string& out) override;

 private:
  // One cell row of the image (its pixel rows as PNG scanlines) as a self-contained piece of a
  // deflate stream, so that only the rows that changed are compressed again.
  struct Band {
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 0;
    bool stale = true;
  };

  struct Rectangle {
    int top = 0, left = 0, rows = 0, columns = 0;  // in cells, from 0
  };

  void compress_band(const graphics::PixelScreen& pixels, int band);
  // Writes pixel row `y` (0 to cell_height - 1) of cell row `cell_row`, cell columns `left` to
  // `right`, to `out` as a PNG scanline: filter byte 0, then two pixels a byte, the first in the
  // high nibble. Returns the end of what it wrote.
  std::uint8_t* pack_scanline(const graphics::PixelScreen& pixels, int cell_row, int left,
                              int right, int y, std::uint8_t* out);
  void send_image(std::string& out);
  bool send_patch(const graphics::PixelScreen& pixels, const Rectangle& area, std::string& out);
  void append_transmission(std::string& out, const std::vector<std::uint8_t>& packed,
                           std::string_view keys);
  void delete_patches(std::string& out) const;

  bool shown_ = false;
  int patches_ = 0;  // placed over the whole image since it was sent
  console::Cursor placed_cursor_{0, 0};
  CellPixels cells_;
  int band_bytes_;
  std::array<Band, graphics::kCellRows> bands_;
  std::vector<std::uint8_t> band_;
  std::vector<std::uint8_t> last_input_;  // the scanlines the band last deflated was made of
  int last_compressed_ = -1;
  std::vector<std::uint8_t> line_;
  std::vector<std::uint8_t> scratch_;
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace terminal
