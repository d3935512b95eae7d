// The pixel screen: filled boxes, glyph cells, the inverted input cursor and the text band scroll.
#include "graphics/pixel_screen.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/real.hpp"
#include "graphics/font.hpp"

namespace graphics {

namespace {
constexpr int kBandBottom = kTextRows * kCellHeight;  // pixel rows 0-399 hold the text rows
}  // namespace

PixelScreen::PixelScreen() {
  damage_pixels(0, 0, kWidth - 1, kHeight - 1);
}

void PixelScreen::clear() {
  pixels_.fill(0);
  for (auto& row : text_) row.fill(std::nullopt);
  damage_pixels(0, 0, kWidth - 1, kHeight - 1);
}

void PixelScreen::fill_box(double x1, double y1, double x2, double y2, double colour,
                           core::Site site) {
  // Every coordinate is converted (and may raise error 6) before a single pixel changes.
  const int ax = core::to_whole(x1, 16, site);
  const int ay = core::to_whole(y1, 16, site);
  const int bx = core::to_whole(x2, 16, site);
  const int by = core::to_whole(y2, 16, site);
  const auto paint = static_cast<std::uint8_t>(core::to_whole(colour, 16, site) & 15);

  int left = std::min(ax, bx);
  int right = std::max(ax, bx);
  int top = std::min(ay, by);
  int bottom = std::max(ay, by);
  if (right < 0 || left >= kWidth || bottom < 0 || top >= kHeight) return;
  left = std::max(left, 0);
  right = std::min(right, kWidth - 1);
  top = std::max(top, 0);
  bottom = std::min(bottom, kHeight - 1);

  for (int y = top; y <= bottom; ++y)
    std::memset(&pixels_[y * kWidth + left], paint, static_cast<std::size_t>(right - left + 1));
  for (int r = top / kCellHeight; r <= bottom / kCellHeight; ++r)
    for (int c = left / kCellWidth; c <= right / kCellWidth; ++c)
      cover(r, c, left, top, right, bottom);
  damage_pixels(left, top, right, bottom);
}

void PixelScreen::paint_character(int row, int column, std::uint8_t byte, std::uint8_t colour) {
  if (row < 1 || row > kTextRows || column < 1 || column > kTextColumns) return;
  colour &= 15;
  const auto& rows = glyph(byte);
  const int x0 = (column - 1) * kCellWidth;
  const int y0 = (row - 1) * kCellHeight;
  for (int dy = 0; dy < kCellHeight; ++dy) {
    std::uint8_t* line = &pixels_[(y0 + dy) * kWidth + x0];
    const std::uint8_t bits = rows[dy];
    for (int dx = 0; dx < kCellWidth; ++dx) line[dx] = (bits & (0x80u >> dx)) ? colour : 0;
  }
  text_[row - 1][column - 1] = Painted{.text = CellText{byte, colour, false}};
  damage_pixels(x0, y0, x0 + kCellWidth - 1, y0 + kCellHeight - 1);
}

void PixelScreen::invert_cell(int row, int column) {
  if (row < 1 || row > kTextRows || column < 1 || column > kTextColumns) return;
  const int x0 = (column - 1) * kCellWidth;
  const int y0 = (row - 1) * kCellHeight;
  for (int dy = 0; dy < kCellHeight; ++dy) {
    std::uint8_t* line = &pixels_[(y0 + dy) * kWidth + x0];
    for (int dx = 0; dx < kCellWidth; ++dx) line[dx] = static_cast<std::uint8_t>(15 - line[dx]);
  }
  // The inverted cell is still a character: glyph in 15 - colour on 15. Keeping that lets a
  // character view show the cursor over text as reversed text.
  if (auto& painted = text_[row - 1][column - 1]) painted->text.inverted = !painted->text.inverted;
  damage_pixels(x0, y0, x0 + kCellWidth - 1, y0 + kCellHeight - 1);
}

void PixelScreen::scroll_text_band() {
  std::memmove(&pixels_[0], &pixels_[kCellHeight * kWidth],
               static_cast<std::size_t>((kBandBottom - kCellHeight) * kWidth));
  std::memset(&pixels_[(kBandBottom - kCellHeight) * kWidth], 0,
              static_cast<std::size_t>(kCellHeight * kWidth));
  std::move(text_.begin() + 1, text_.begin() + kTextRows, text_.begin());
  text_[kTextRows - 1].fill(std::nullopt);
  damage_pixels(0, 0, kWidth - 1, kBandBottom - 1);
}

std::optional<CellText> PixelScreen::cell_text(int row, int column) const {
  if (row < 0 || row >= kCellRows || column < 0 || column >= kTextColumns) return std::nullopt;
  const auto& painted = text_[row][column];
  if (!painted || painted->touched) return std::nullopt;
  return painted->text;
}

std::optional<CellText> PixelScreen::cell_letter(int row, int column) const {
  if (row < 0 || row >= kCellRows || column < 0 || column >= kTextColumns) return std::nullopt;
  const auto& painted = text_[row][column];
  if (!painted) return std::nullopt;
  return painted->text;
}

// A box over part of a painted cell: the covered pixels are noted, and once no stroke of the
// glyph is left the cell holds no character any more.
void PixelScreen::cover(int row, int column, int left, int top, int right, int bottom) {
  auto& painted = text_[row][column];
  if (!painted) return;
  const int x0 = column * kCellWidth;
  const int y0 = row * kCellHeight;
  unsigned bits = 0;
  for (int x = std::max(left, x0); x <= std::min(right, x0 + kCellWidth - 1); ++x)
    bits |= 0x80u >> (x - x0);
  const Glyph& strokes = glyph(painted->text.byte);
  bool shows = false;
  for (int y = 0; y < kCellHeight; ++y) {
    if (y0 + y >= top && y0 + y <= bottom)
      painted->covered[y] = static_cast<std::uint8_t>(painted->covered[y] | bits);
    shows = shows || (strokes[y] & ~painted->covered[y]) != 0;
  }
  painted->touched = true;
  if (!shows) painted.reset();
}

PixelScreen::Damage PixelScreen::take_damage() {
  return std::exchange(damage_, Damage{});
}

void PixelScreen::damage_pixels(int left, int top, int right, int bottom) {
  for (int r = top / kCellHeight; r <= bottom / kCellHeight; ++r)
    for (int c = left / kCellWidth; c <= right / kCellWidth; ++c) damage_.cells[r][c] = true;
  damage_.any = true;
}

}  // namespace graphics
