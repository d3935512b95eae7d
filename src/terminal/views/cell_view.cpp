// The character-cell view: a shadow of what the terminal shows, and only changed cells sent.
#include "terminal/views/cell_view.hpp"

#include <algorithm>

#include "core/cp866.hpp"
#include "terminal/escapes.hpp"
#include "terminal/views/palette.hpp"

namespace terminal {

namespace {

using graphics::kCellHeight;
using graphics::kCellWidth;
using graphics::kTextColumns;
using graphics::kTextRows;

// The block elements a font draws edge to edge, always in the drawing's colour on colour 0: where
// a font leaves a pixel of its cell unpainted it then shows the background, never a thin line of
// the bar's colour in a gap. Never a dark block on a coloured background.
constexpr char32_t kLeftBlockBase = U'\u2590';   // left k eighths: U+2590 - k (U+258F .. U+2589)
constexpr char32_t kLowerBlockBase = U'\u2580';  // lower k eighths: U+2580 + k (U+2581 .. U+2587)
constexpr char32_t kRightHalf = U'\u2590';
constexpr char32_t kUpperHalf = U'\u2580';
constexpr int kCellPixels = kCellWidth * kCellHeight;
// Quadrant blocks: lower left, lower right, upper left, upper right.
constexpr char32_t kQuadrants[] = {U'\u2596', U'\u2597', U'\u2598', U'\u259D'};

using Histogram = std::array<int, 16>;

// Set bits of a byte (a cell's pixel row is 8 columns), from a table: where the target has no
// popcount instruction, std::popcount is a library call, and weighing a page's shapes makes
// hundreds of thousands of them.
constexpr std::array<std::uint8_t, 256> kOnes = [] {
  std::array<std::uint8_t, 256> ones{};
  for (unsigned b = 1; b < 256; ++b) ones[b] = static_cast<std::uint8_t>(ones[b / 2] + (b & 1));
  return ones;
}();

int ones(unsigned byte) {
  return kOnes[byte & 0xFFu];
}

int most_common(const Histogram& h) {
  return static_cast<int>(std::max_element(h.begin(), h.end()) - h.begin());
}

CellShape shape_of(const graphics::PixelScreen& pixels, int row, int column, bool utf8) {
  // A letter that a bar only touches stays a letter: the cell can show one thing, and the
  // letter is what the bar would otherwise blank.
  if (const auto text = pixels.cell_letter(row, column)) {
    // An inverted text cell (the input cursor) shows the glyph in 15 - colour on colour 15.
    const auto foreground =
        static_cast<std::uint8_t>(text->inverted ? 15 - text->colour : text->colour);
    const std::uint8_t background = text->inverted ? 15 : 0;
    char32_t character = core::kCp866ToUnicode[text->byte];
    if (!utf8 && character > U'~') character = U'?';
    if (character == U' ') return {U' ', background, background};
    return {character, foreground, background};
  }
  return best_block(pixels, row, column, utf8);
}

}  // namespace

CellShape best_block(const graphics::PixelScreen& pixels, int row, int column, bool blocks) {
  // Most cells are one colour (black, or the inside of a bar): no shape to weigh.
  const std::uint8_t first = pixels.row(row * kCellHeight)[column * kCellWidth] & 15;
  bool one_colour = true;
  for (int y = 0; y < kCellHeight && one_colour; ++y) {
    const std::uint8_t* line = pixels.row(row * kCellHeight + y) + column * kCellWidth;
    for (int x = 0; x < kCellWidth; ++x) one_colour = one_colour && (line[x] & 15) == first;
  }
  if (one_colour) return {U' ', first, first};

  // For each pixel row and colour, the columns of that colour, a bit each.
  std::array<std::array<std::uint8_t, 16>, kCellHeight> columns_of{};
  Histogram total{};
  for (int y = 0; y < kCellHeight; ++y) {
    const std::uint8_t* line = pixels.row(row * kCellHeight + y) + column * kCellWidth;
    for (int x = 0; x < kCellWidth; ++x) {
      const std::uint8_t c = line[x] & 15;
      columns_of[y][c] = static_cast<std::uint8_t>(columns_of[y][c] | 1u << x);
      ++total[c];
    }
  }

  const auto uniform = static_cast<std::uint8_t>(most_common(total));
  if (!blocks) return {U' ', uniform, uniform};
  std::array<std::uint8_t, 16> present{};
  int present_count = 0;
  for (int c = 0; c < 16; ++c)
    if (total[c] > 0) present[present_count++] = static_cast<std::uint8_t>(c);

  // Whether `colour`, shown on the pixels of `mask`, is what most of them are in every pixel
  // row: so a cell never shows a bar's colour in a row of the gap below it or past its end.
  const auto mostly = [&](std::uint8_t colour, const std::array<std::uint8_t, kCellHeight>& mask) {
    for (int y = 0; y < kCellHeight; ++y) {
      const unsigned in = mask[y];
      if (2 * ones(in & ~static_cast<unsigned>(columns_of[y][colour])) > ones(in)) return false;
    }
    return true;
  };

  // A shape is its glyph's pixels, a bit per column in each pixel row, in the most common colour
  // other than 0 among them, on colour 0; the fewest wrong pixels win, a glyph before a space.
  CellShape best{U' ', 0, 0};
  int best_wrong = kCellPixels + 1;
  auto consider = [&](char32_t block, const std::array<std::uint8_t, kCellHeight>& mask) {
    Histogram inside{};
    int inside_pixels = 0;
    for (int y = 0; y < kCellHeight; ++y) {
      inside_pixels += ones(mask[y]);
      for (int i = 0; i < present_count; ++i)
        inside[present[i]] += ones(mask[y] & columns_of[y][present[i]]);
    }
    const int outside_black = total[0] - inside[0];
    inside[0] = 0;
    const auto ink = static_cast<std::uint8_t>(most_common(inside));
    if (inside[ink] == 0) return;  // nothing but colour 0 where the glyph would draw
    const int wrong = inside_pixels - inside[ink] + (kCellPixels - inside_pixels - outside_black);
    if (wrong >= best_wrong || !mostly(ink, mask)) return;
    best_wrong = wrong;
    best = CellShape{block, ink, 0};
  };
  std::array<std::uint8_t, kCellHeight> mask{};
  for (int k = 1; k < 8 && best_wrong > 0; ++k) {
    mask.fill(static_cast<std::uint8_t>((1u << k) - 1));
    consider(kLeftBlockBase - static_cast<char32_t>(k), mask);
  }
  constexpr std::uint8_t kLeftHalf = 0x0F;
  constexpr std::uint8_t kRightHalfColumns = 0xF0;
  mask.fill(kRightHalfColumns);
  consider(kRightHalf, mask);
  for (int k = 1; k < 8 && best_wrong > 0; ++k) {
    for (int y = 0; y < kCellHeight; ++y) mask[y] = y >= kCellHeight - 2 * k ? 0xFF : 0;
    consider(kLowerBlockBase + static_cast<char32_t>(k), mask);
  }
  for (int y = 0; y < kCellHeight; ++y) mask[y] = y < kCellHeight / 2 ? 0xFF : 0;
  consider(kUpperHalf, mask);
  const std::uint8_t halves[] = {kLeftHalf, kRightHalfColumns, kLeftHalf, kRightHalfColumns};
  for (int q = 0; q < 4 && best_wrong > 0; ++q) {
    const bool lower = q < 2;  // in the order of kQuadrants
    for (int y = 0; y < kCellHeight; ++y)
      mask[y] = (y >= kCellHeight / 2) == lower ? halves[q] : std::uint8_t{0};
    consider(kQuadrants[q], mask);
  }

  // A space in the cell's most common colour, or in colour 0.
  mask.fill(0xFF);
  for (const std::uint8_t colour : {uniform, std::uint8_t{0}}) {
    const int wrong = kCellPixels - total[colour];
    if (wrong < best_wrong && (colour == 0 || mostly(colour, mask))) {
      best_wrong = wrong;
      best = CellShape{U' ', colour, colour};
    }
  }
  return best;
}

void CellView::update(const graphics::PixelScreen& pixels,
                      const graphics::PixelScreen::Damage& damage, console::Cursor cursor,
                      std::string& out) {
  if (!started_) {
    out += escapes::kHideCursor;
    started_ = true;
  }
  // Where the terminal's cursor is (row 0: not known), and the colours it writes with (-1: not
  // known; the first change of an update also resets any other attribute).
  console::Cursor at = placed_cursor_;
  int foreground = -1;
  int background = -1;
  for (int r = 0; r < kTextRows; ++r) {
    for (int c = 0; c < kTextColumns; ++c) {
      Shown& shown = shown_[r][c];
      if (shown.valid && !damage.cells[r][c]) continue;
      const CellShape shape = shape_of(pixels, r, c, utf8_);
      if (shown.valid && shown.shape == shape) continue;

      if (!(at.row == r + 1 && at.column == c + 1))
        escapes::append_cursor_position(out, r + 1, c + 1);
      // A space shows only its background, so its foreground is left as it is.
      const bool space = shape.character == U' ';
      const bool reset = foreground < 0 && background < 0;
      const bool set_fg = !space && (reset || shape.foreground != foreground);
      const bool set_bg = reset || shape.background != background;
      if (reset || set_fg || set_bg) {
        escapes::Sgr sgr;
        if (reset) sgr.add(0);
        if (set_fg) sgr.add(escapes::sgr_foreground(shape.foreground));
        if (set_bg) sgr.add(escapes::sgr_background(shape.background));
        sgr.append_to(out);
        if (reset) foreground = -2;  // reset, foreground is the terminal's default now
        if (set_fg) foreground = shape.foreground;
        if (set_bg) background = shape.background;
      }
      escapes::append_utf8(out, shape.character);
      // After the last column the terminal waits to wrap; place the cursor again after it.
      at = c + 1 < kTextColumns ? console::Cursor{r + 1, c + 2} : console::Cursor{0, 0};
      shown = {shape, true};
    }
  }
  if (!(at == cursor)) escapes::append_cursor_position(out, cursor.row, cursor.column);
  placed_cursor_ = cursor;
}

void CellView::invalidate() {
  for (auto& row : shown_) row.fill(Shown{});
  started_ = false;
  placed_cursor_ = {0, 0};
}

void CellView::leave(std::string& out) {
  out += escapes::kResetColours;
  for (int r = 1; r <= kTextRows; ++r) {
    escapes::append_cursor_position(out, r, 1);
    out += escapes::kEraseLine;
  }
}

}  // namespace terminal
