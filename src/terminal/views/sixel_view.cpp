// The sixel view: the 16 colours as registers, run-length encoded bands, changed cells only.
#include "terminal/views/sixel_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "terminal/escapes.hpp"
#include "terminal/views/palette.hpp"

namespace terminal {

namespace {

using graphics::kCellHeight;
using graphics::kCellRows;
using graphics::kCellWidth;
using graphics::kTextColumns;
using graphics::kWidth;

constexpr unsigned kSixelDisplayMode = 80;      // DECSDM
constexpr unsigned kCursorRightOfImage = 8452;  // no scroll when an image ends on the last row

// Damaged runs closer than this many cells are sent as one, and rectangles grow while they waste
// no more than this many undamaged cells: one more rectangle costs more than a few black cells.
constexpr int kSpanGap = 3;
constexpr int kWasteCells = 16;
constexpr std::size_t kMaxRectangles = 32;

int area(const CellRect& r) {
  return (r.right - r.left + 1) * (r.bottom - r.top + 1);
}

CellRect unite(const CellRect& a, const CellRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// A sixel register value is a percentage.
unsigned percent(std::uint8_t channel) {
  return (channel * 100u + 127u) / 255u;
}

void append_run(std::string& out, char sixel, int count) {
  if (count > 3) {
    out.push_back('!');
    escapes::append_number(out, static_cast<unsigned>(count));
    out.push_back(sixel);
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

// One colour's sixels of a band, without its trailing empty sixels.
void append_sixel_line(std::string& out, const std::uint8_t* bits, int width) {
  int end = width;
  while (end > 0 && bits[end - 1] == 0) --end;
  for (int x = 0; x < end;) {
    int run = 1;
    while (x + run < end && bits[x + run] == bits[x]) ++run;
    append_run(out, static_cast<char>('?' + bits[x]), run);
    x += run;
  }
}

// Whether the `count` pixels from `line` are all of one colour: each equals the one after it.
bool one_colour(const std::uint8_t* line, int count) {
  return count <= 1 || std::memcmp(line, line + 1, static_cast<std::size_t>(count - 1)) == 0;
}

}  // namespace

std::vector<CellRect> damage_rectangles(const graphics::PixelScreen::Damage& damage) {
  std::vector<CellRect> rects;
  if (!damage.any) return rects;
  for (int row = 0; row < kCellRows; ++row) {
    const auto& cells = damage.cells[row];
    for (int c = 0; c < kTextColumns;) {
      if (!cells[c]) {
        ++c;
        continue;
      }
      CellRect span{c, row, c, row};
      int gap = 0;
      for (int k = c + 1; k < kTextColumns; ++k) {
        if (cells[k]) {
          span.right = k;
          gap = 0;
        } else if (++gap > kSpanGap) {
          break;
        }
      }
      c = span.right + 1;
      // Join the rectangle from the rows above (or this row) that wastes the fewest cells.
      CellRect* best = nullptr;
      int best_waste = kWasteCells + 1;
      for (auto& rect : rects) {
        if (rect.bottom < row - 1) continue;
        const int waste = area(unite(rect, span)) - area(rect) - area(span);
        if (waste < best_waste) {
          best_waste = waste;
          best = &rect;
        }
      }
      if (best) {
        *best = unite(*best, span);
      } else {
        rects.push_back(span);
      }
    }
  }
  if (rects.size() > kMaxRectangles) {
    CellRect all = rects.front();
    for (const auto& rect : rects) all = unite(all, rect);
    rects.assign(1, all);
  }
  return rects;
}

void encode_sixel(const graphics::PixelScreen& pixels, CellRect rect, const CellPixels& cells,
                  std::string& out) {
  const int cell_width = cells.cell_width();
  const int cell_height = cells.cell_height();
  const int width = (rect.right - rect.left + 1) * cell_width;
  const int height = (rect.bottom - rect.top + 1) * cell_height;

  std::array<bool, 16> used{};
  const int span = (rect.right - rect.left + 1) * kCellWidth;
  for (int y = rect.top * kCellHeight; y < (rect.bottom + 1) * kCellHeight; ++y) {
    const std::uint8_t* line = pixels.row(y) + rect.left * kCellWidth;
    if (one_colour(line, span)) {
      used[line[0]] = true;  // most rows of the screen are the background alone
      continue;
    }
    for (int x = 0; x < span; ++x) used[line[x]] = true;
  }

  // DCS with P2 = 1: pixels the image does not set keep what was there, so the last band's rows
  // beyond the image never touch the cells below it. Raster attributes: square pixels, the size.
  escapes::append_dcs(out);
  out.append("0;1q\"1;1;");
  escapes::append_number(out, static_cast<unsigned>(width));
  out.push_back(';');
  escapes::append_number(out, static_cast<unsigned>(height));
  for (int c = 0; c < 16; ++c) {
    if (!used[c]) continue;
    out.push_back('#');
    escapes::append_number(out, static_cast<unsigned>(c));
    out.append(";2;");
    escapes::append_number(out, percent(kPcPalette[c].r));
    out.push_back(';');
    escapes::append_number(out, percent(kPcPalette[c].g));
    out.push_back(';');
    escapes::append_number(out, percent(kPcPalette[c].b));
  }

  std::vector<std::uint8_t> bits(static_cast<std::size_t>(16 * width));
  std::vector<std::uint8_t> band(static_cast<std::size_t>(6 * width));
  for (int top = 0; top < height; top += 6) {
    const int rows = std::min(6, height - top);
    bool plain = true;  // the band's rows all of the one colour of its first pixel
    for (int dy = 0; dy < rows; ++dy) {
      const int y = top + dy;
      std::uint8_t* const line = &band[static_cast<std::size_t>(dy * width)];
      cells.row(pixels, rect.top + y / cell_height, rect.left, rect.right, y % cell_height, line);
      plain = plain && line[0] == band[0] && one_colour(line, width);
    }
    std::array<int, 16> count{};
    if (plain) {
      count[band[0]] = rows * width;  // the base run below is the whole band
    } else {
      std::fill(bits.begin(), bits.end(), std::uint8_t{0});
      for (int dy = 0; dy < rows; ++dy) {
        const std::uint8_t* const line = &band[static_cast<std::size_t>(dy * width)];
        const auto bit = static_cast<std::uint8_t>(1u << dy);
        for (int x = 0; x < width; ++x) {
          const std::uint8_t colour = line[x];
          bits[colour * width + x] |= bit;
          ++count[colour];
        }
      }
    }
    // The band's most common colour is laid over the whole band in one run; every other colour
    // is then drawn over it where it is.
    const int base = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    out.push_back('#');
    escapes::append_number(out, static_cast<unsigned>(base));
    append_run(out, static_cast<char>('?' + (1 << rows) - 1), width);
    for (int c = 0; c < 16; ++c) {
      if (c == base || count[c] == 0) continue;
      out.append("$#");
      escapes::append_number(out, static_cast<unsigned>(c));
      append_sixel_line(out, &bits[c * width], width);
    }
    if (top + 6 < height) out.push_back('-');
  }
  escapes::append_string_terminator(out);
}

namespace {
bool cell_size_usable(int width, int height) {
  return width > 0 && width <= graphics::FittedFont::kMaxWidth && height > 0 &&
         height <= graphics::FittedFont::kMaxHeight;
}
}  // namespace

SixelView::SixelView(int cell_width_px, int cell_height_px, SixelLimit limit)
    : cell_size_known_(cell_size_usable(cell_width_px, cell_height_px)),
      cells_(cell_size_known_ ? cell_width_px : kCellWidth,
             cell_size_known_ ? cell_height_px : kCellHeight),
      limit_(limit) {}

void SixelView::set_terminal_rows(int rows) {
  terminal_rows_ = rows;
}

int SixelView::image_rows() const {
  // An image that reaches the terminal's last row scrolls it (xterm does, even when the image
  // fits exactly), so images end one row above it.
  return std::min(kCellRows, terminal_rows_ - 1);
}

namespace {
// Splits first..last into the fewest runs of at most `most`, as even as they come, each given to
// `take(first, last)` in order.
template <typename Take>
void split_evenly(int first, int last, int most, Take take) {
  const int count = last - first + 1;
  const int runs = (count + most - 1) / most;
  for (int i = 0, start = first; i < runs; ++i) {
    const int length = count / runs + (i < count % runs ? 1 : 0);
    take(start, start + length - 1);
    start += length;
  }
}
}  // namespace

std::vector<CellRect> SixelView::pieces(CellRect rect) const {
  std::vector<CellRect> result;
  const int cell_width = cells_.cell_width();
  const int cell_height = cells_.cell_height();
  const int most_columns = limit_.width_px / cell_width;
  const int most_rows = limit_.height_px / cell_height;
  if (most_columns == 0 || most_rows == 0) return result;
  const auto add_strip = [&](int top, int bottom) {
    split_evenly(rect.left, rect.right, most_columns, [&](int left, int right) {
      result.push_back({left, top, right, bottom});
    });
  };
  const int last_row = image_rows() - 1;
  if (rect.bottom != last_row) {
    split_evenly(rect.top, rect.bottom, most_rows, add_strip);
    return result;
  }
  // The last piece's rows: a multiple of `step` rows is a whole number of bands.
  const int step = 6 / std::gcd(cell_height, 6);
  const int most_band_rows = std::min(most_rows, last_row + 1) / step * step;
  if (most_band_rows == 0) return result;
  const int wanted = (rect.bottom - rect.top + 1 + step - 1) / step * step;
  const int band_rows = std::min(wanted, most_band_rows);
  const int band_top = last_row + 1 - band_rows;
  if (rect.top < band_top) split_evenly(rect.top, band_top - 1, most_rows, add_strip);
  add_strip(band_top, last_row);
  return result;
}

bool SixelView::black_rows(const graphics::PixelScreen& pixels, int top, int bottom) {
  for (int y = top * kCellHeight; y < (bottom + 1) * kCellHeight; ++y) {
    const std::uint8_t* line = pixels.row(y);
    if (std::any_of(line, line + kWidth, [](std::uint8_t p) { return p != 0; })) return false;
  }
  return true;
}

void SixelView::send_blanks(int row, int left, int right, std::string& out) {
  // Text blanks on black: written characters never scroll, wherever they stand.
  escapes::Sgr black;
  black.add(0);
  black.add(escapes::sgr_background(0));
  black.append_to(out);
  escapes::append_cursor_position(out, row + 1, left + 1);
  out.append(static_cast<std::size_t>(right - left + 1), ' ');
  out += escapes::kResetColours;
}

void SixelView::send_image_at(const graphics::PixelScreen& pixels, CellRect rect,
                              std::string& out) {
  escapes::append_cursor_position(out, rect.top + 1, rect.left + 1);
  encode_sixel(pixels, rect, cells_, out);
}

bool SixelView::send_positioned(const graphics::PixelScreen& pixels, CellRect rect,
                                std::string& out) {
  const int last_image_row = image_rows() - 1;
  const int last_shown_row = std::min(kCellRows, terminal_rows_) - 1;
  // The rows from the terminal's last row on can only take text: they must be black.
  const int blank_top = std::max(rect.top, last_image_row + 1);
  const int blank_bottom = std::min(rect.bottom, last_shown_row);
  if (blank_top <= blank_bottom && !black_rows(pixels, blank_top, blank_bottom)) return false;
  if (rect.top <= last_image_row) {
    const std::vector<CellRect> images =
        pieces({rect.left, rect.top, rect.right, std::min(rect.bottom, last_image_row)});
    if (images.empty()) return false;
    for (const CellRect& image : images) send_image_at(pixels, image, out);
  }
  for (int row = blank_top; row <= blank_bottom; ++row)
    send_blanks(row, rect.left, rect.right, out);
  return true;
}

void SixelView::send_whole(const graphics::PixelScreen& pixels, std::string& out) {
  shown_ = true;
  if (cell_size_known_ && image_rows() > 0 &&
      send_positioned(pixels, {0, 0, kTextColumns - 1, kCellRows - 1}, out))
    return;
  // Without the cell size the rows an image covers are unknown: in display mode the image
  // starts at the top-left cell and never scrolls the screen, whatever the terminal's height.
  escapes::append_private_mode(out, kSixelDisplayMode, true);
  escapes::append_cursor_position(out, 1, 1);
  encode_sixel(pixels, {0, 0, kTextColumns - 1, kCellRows - 1}, cells_, out);
  escapes::append_private_mode(out, kSixelDisplayMode, false);
}

void SixelView::update(const graphics::PixelScreen& pixels,
                       const graphics::PixelScreen::Damage& damage, console::Cursor cursor,
                       std::string& out) {
  if (!modes_set_) {
    out += escapes::kHideCursor;
    escapes::append_private_mode(out, kCursorRightOfImage, true);
    // Sixel scrolling on: images go where the cursor is.
    escapes::append_private_mode(out, kSixelDisplayMode, false);
    modes_set_ = true;
  }
  bool sent = false;
  if (!shown_) {
    send_whole(pixels, out);
    sent = true;
  } else if (damage.any) {
    // Rectangles are placed by cell, which needs the terminal's cell size; without it the whole
    // image is sent again in display mode.
    const auto rects = damage_rectangles(damage);
    const std::size_t start = out.size();
    bool placed = cell_size_known_ && image_rows() > 0;
    for (std::size_t i = 0; placed && i < rects.size(); ++i)
      placed = send_positioned(pixels, rects[i], out);
    if (!placed) {
      out.resize(start);
      send_whole(pixels, out);
    }
    sent = true;
  }
  // Terminals leave the cursor in different places after an image: put it where the program
  // has it.
  if (sent || !(cursor == placed_cursor_)) {
    escapes::append_cursor_position(out, cursor.row, cursor.column);
    placed_cursor_ = cursor;
  }
}

void SixelView::invalidate() {
  shown_ = false;
  modes_set_ = false;
  placed_cursor_ = {0, 0};
}

void SixelView::leave(std::string& out) {
  // Erasing the display removes the images on it.
  out += escapes::kResetColours;
  escapes::append_cursor_position(out, 1, 1);
  out += escapes::kClearScreen;
  escapes::append_private_mode(out, kCursorRightOfImage, false);
}

}  // namespace terminal
