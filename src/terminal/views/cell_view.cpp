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

constexpr char32_t kLeftBlockBase = U'\u2590';   // left k eighths: U+2590 - k (U+258F .. U+2589)
constexpr char32_t kLowerBlockBase = U'\u2580';  // lower k eighths: U+2580 + k (U+2581 .. U+2587)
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
  if (const auto text = pixels.cell_text(row, column)) {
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

  // A shape is the foreground's pixels, a bit per column in each pixel row. Each part takes its
  // most common colour, or the background colour 0; the shape with the fewest wrong pixels wins
  // among those that, in every pixel row, show a colour other than 0 only where that colour
  // mostly is: so the cells at a bar's ends never reach into the gap below it or past its end.
  CellShape best{U' ', 0, 0};
  int best_wrong = kCellPixels + 1;
  auto consider = [&](char32_t block, const std::array<std::uint8_t, kCellHeight>& mask) {
    Histogram inside{};
    int inside_pixels = 0;
    for (const std::uint8_t bits : mask) inside_pixels += ones(bits);
    for (int y = 0; y < kCellHeight; ++y)
      for (int i = 0; i < present_count; ++i)
        inside[present[i]] += ones(mask[y] & columns_of[y][present[i]]);
    Histogram outside{};
    for (int c = 0; c < 16; ++c) outside[c] = total[c] - inside[c];
    const auto fg_choice = static_cast<std::uint8_t>(most_common(inside));
    const auto bg_choice = static_cast<std::uint8_t>(most_common(outside));
    const std::uint8_t fgs[] = {fg_choice, 0};
    const std::uint8_t bgs[] = {bg_choice, 0};
    for (int f = 0; f < (fg_choice == 0 ? 1 : 2); ++f) {
      for (int b = 0; b < (bg_choice == 0 ? 1 : 2); ++b) {
        const std::uint8_t fg = fgs[f];
        const std::uint8_t bg = bgs[b];
        if (fg == bg && block != U' ') continue;  // a space, weighed as one
        const int wrong = inside_pixels - inside[fg] + (kCellPixels - inside_pixels - outside[bg]);
        if (wrong >= best_wrong) continue;
        bool allowed = true;
        for (int y = 0; y < kCellHeight && allowed; ++y) {
          const unsigned in = mask[y];
          const unsigned out = ~in & 0xFFu;
          const int wrong_in = ones(in & ~static_cast<unsigned>(columns_of[y][fg]));
          const int wrong_out = ones(out & ~static_cast<unsigned>(columns_of[y][bg]));
          if ((fg != 0 && 2 * wrong_in > ones(in)) || (bg != 0 && 2 * wrong_out > ones(out)))
            allowed = false;
        }
        if (allowed) {
          best_wrong = wrong;
          best = fg == bg ? CellShape{U' ', bg, bg} : CellShape{block, fg, bg};
        }
      }
    }
  };
  // Upper and right blocks are lower and left ones with the colours swapped, and three
  // quadrants are one with the colours swapped: the space, the left and lower eighths and the
  // four quadrants cover every shape.
  std::array<std::uint8_t, kCellHeight> mask{};
  consider(U' ', mask);
  for (int k = 1; k < 8 && best_wrong > 0; ++k) {
    mask.fill(static_cast<std::uint8_t>((1u << k) - 1));
    consider(kLeftBlockBase - static_cast<char32_t>(k), mask);
  }
  for (int k = 1; k < 8 && best_wrong > 0; ++k) {
    for (int y = 0; y < kCellHeight; ++y) mask[y] = y >= kCellHeight - 2 * k ? 0xFF : 0;
    consider(kLowerBlockBase + static_cast<char32_t>(k), mask);
  }
  constexpr std::uint8_t kLeftHalf = 0x0F;
  constexpr std::uint8_t kRightHalf = 0xF0;
  const std::uint8_t halves[] = {kLeftHalf, kRightHalf, kLeftHalf, kRightHalf};
  for (int q = 0; q < 4 && best_wrong > 0; ++q) {
    const bool lower = q < 2;  // in the order of kQuadrants
    for (int y = 0; y < kCellHeight; ++y)
      mask[y] = (y >= kCellHeight / 2) == lower ? halves[q] : std::uint8_t{0};
    consider(kQuadrants[q], mask);
  }
  return best;
}

bool block_covers(char32_t block, int x, int y) {
  if (block >= kLeftBlockBase - 7 && block <= kLeftBlockBase - 1)
    return x < static_cast<int>(kLeftBlockBase - block);
  if (block >= kLowerBlockBase + 1 && block <= kLowerBlockBase + 7)
    return y >= kCellHeight - 2 * static_cast<int>(block - kLowerBlockBase);
  const bool left = x < kCellWidth / 2;
  const bool upper = y < kCellHeight / 2;
  if (block == kQuadrants[0]) return left && !upper;
  if (block == kQuadrants[1]) return !left && !upper;
  if (block == kQuadrants[2]) return left && upper;
  if (block == kQuadrants[3]) return !left && upper;
  return block == U'\u2588';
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
