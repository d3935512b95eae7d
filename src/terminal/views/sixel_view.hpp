// The sixel view: the pixel screen as sixel images, whole at first and then by changed rectangles.
#pragma once

#include <string>
#include <vector>

#include "terminal/views/cell_pixels.hpp"
#include "terminal/views/graphics_view.hpp"

namespace terminal {

// A rectangle of character cells, edges included: columns left..right, cell rows top..bottom.
struct CellRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Groups the damaged cells into a few rectangles that cover all of them (and a little more).
std::vector<CellRect> damage_rectangles(const graphics::PixelScreen::Damage& damage);

// Appends one sixel image (DCS .. ST) of the cells of `rect`, each cell drawn at the size of
// `cells` (8 by 16 is the native size).
void encode_sixel(const graphics::PixelScreen& pixels, CellRect rect, const CellPixels& cells,
                  std::string& out);

// The largest sixel image a terminal takes, in pixels; a terminal that does not tell is sent
// nothing larger than this default.
struct SixelLimit {
  int width_px = 1000;
  int height_px = 1000;
};

class SixelView final : public GraphicsView {
 public:
  // `cell_width_px` and `cell_height_px` are the terminal's cell size, 0 when unknown.
  SixelView(int cell_width_px, int cell_height_px, SixelLimit limit);

  // The images that show `rect`, top to bottom: cell-aligned pieces, each within the limit; the
  // piece that ends on the last row an image may use is a whole number of six-pixel sixel bands
  // high (taking in rows above `rect` as needed), since some terminals round an image up to whole
  // bands and would scroll for the rows it then reaches. Empty when no piece can be made so.
  std::vector<CellRect> pieces(CellRect rect) const;

  void update(const graphics::PixelScreen& pixels, const graphics::PixelScreen::Damage& damage,
              console::Cursor cursor, std::string& out) override;
  void invalidate() override;
  void leave(std::string& out) override;
  void set_terminal_rows(int rows) override;

 private:
  int image_rows() const;
  static bool black_rows(const graphics::PixelScreen& pixels, int top, int bottom);
  static void send_blanks(int row, int left, int right, std::string& out);
  void send_image_at(const graphics::PixelScreen& pixels, CellRect rect, std::string& out);
  // Sends `rect` at its cells so that the terminal never scrolls for it; false when it cannot.
  bool send_positioned(const graphics::PixelScreen& pixels, CellRect rect, std::string& out);
  void send_whole(const graphics::PixelScreen& pixels, std::string& out);

  bool cell_size_known_;
  CellPixels cells_;
  SixelLimit limit_;
  int terminal_rows_ = graphics::kCellRows + 1;  // until told: room for the whole image
  bool shown_ = false;
  bool modes_set_ = false;
  console::Cursor placed_cursor_{0, 0};
};

}  // namespace terminal
