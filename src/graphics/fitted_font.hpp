// The 8x16 glyphs redrawn for a terminal's cell size without losing any of their rows or columns.
#pragma once

#include <cstdint>
#include <vector>

namespace graphics {

// Which source lines (pixel columns or rows of an 8x16 glyph) one output line shows: the
// painted pixels of lines first..last together.
struct LineSpan {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// Which source lines every glyph shows when fitted to cells of `width` by `height` pixels:
// output column x of the glyph of `byte` shows the source columns columns[byte * width + x], its
// output row y the source rows rows[byte * height + y].
struct GlyphFit {
  int width = 0;
  int height = 0;
  std::vector<LineSpan> columns;
  std::vector<LineSpan> rows;
};

// Every glyph of the font fitted to cells of `width` by `height` pixels. On an axis that grows,
// each output line shows the nearest source line, as scaling would. On an axis that shrinks,
// the source lines are split into as many runs as there are output lines and each output line
// shows all the painted pixels of its run, so no stroke is ever dropped; the runs are chosen to
// merge identical neighbours first (a glyph with few enough distinct lines comes out with every
// one of them intact) and otherwise to add the fewest pixels, keeping close to one split shared
// by the whole font so that letters keep a common baseline and stem positions.
class FittedFont {
 public:
  static constexpr int kMaxWidth = 64;
  static constexpr int kMaxHeight = 128;

  // `width` 1..64, `height` 1..128.
  FittedFont(int width, int height);
  // The glyphs drawn as `fit` says.
  explicit FittedFont(const GlyphFit& fit);

  // Row `y` of the fitted glyph of `byte`: bit x is column x.
  std::uint64_t row(std::uint8_t byte, int y) const { return rows_[byte * height_ + y]; }

 private:
  int height_;
  std::vector<std::uint64_t> rows_;
};

// How the glyphs fit cells of `width` 1..64 by `height` 1..128 (std::invalid_argument outside).
GlyphFit fit_glyphs(int width, int height);

}  // namespace graphics
