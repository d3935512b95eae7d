// The kitty graphics view: the screen as one compressed RGB image, sent again on a change.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/cell_pixels.hpp"
#include "platform/render/graphics_view.hpp"

namespace render {

class KittyView final : public GraphicsView {
 public:
  // The image id this view uses; a constant, so a restart replaces a leftover image.
  static constexpr std::uint32_t kImageId = 0x5E6B;

  // `cell_width_px` and `cell_height_px` are the terminal's cell size, 0 when unknown.
  explicit KittyView(int cell_width_px = 0, int cell_height_px = 0);
  ~KittyView() override;
  KittyView(const KittyView&) = delete;
  KittyView& operator=(const KittyView&) = delete;

  void update(const graphics::PixelScreen& pixels, const graphics::PixelScreen::Damage& damage,
              console::Cursor cursor, std::string& out) override;
  void invalidate() override;
  void leave(std::string& out) override;

 private:
  // One cell row of the image (16 pixel rows) as a self-contained piece of a deflate stream, so
  // that only the rows that changed are compressed again.
  struct Band {
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 0;
    bool stale = true;
  };

  void compress_band(const graphics::PixelScreen& pixels, int band);
  void send_image(std::string& out);

  bool shown_ = false;
  console::Cursor placed_cursor_{0, 0};
  CellPixels cells_;
  int band_bytes_;
  std::array<Band, graphics::kCellRows> bands_;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> line_;
  std::vector<std::uint8_t> scratch_;
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace render
