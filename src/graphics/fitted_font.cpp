// Fitting the glyphs to a cell size: a best split of the source lines into runs, by dynamic
// programming, once per axis.
#include "graphics/fitted_font.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "graphics/font.hpp"
#include "graphics/pixel_screen.hpp"

namespace graphics {

namespace {

// Added pixels weigh this much more than a split line moved by one from the font's common split:
// a glyph leaves the common split only to keep a line of its own.
constexpr long kPixelWeight = 64;

using Lines = std::array<std::uint64_t, kCellHeight>;  // up to 16 source lines, as bit masks

// Pixels that showing lines first..last as one adds to those lines.
long merge_cost(const Lines& lines, int first, int last) {
  std::uint64_t all = 0;
  for (int k = first; k <= last; ++k) all |= lines[k];
  long cost = 0;
  for (int k = first; k <= last; ++k) cost += std::popcount(all ^ lines[k]);
  return cost;
}

// Splits `n` lines into `m` < n runs. `cost(first, last)` prices one run; when `common` is given
// (the start of every run), moving a run's start away from it costs one per line moved.
template <typename Cost>
std::vector<LineSpan> best_split(int n, int m, Cost cost, const std::vector<LineSpan>* common) {
  constexpr long kNone = std::numeric_limits<long>::max();
  // best[g][i]: the least price of g runs covering lines 0..i-1; from[g][i]: the start of the
  // last of them.
  std::vector<std::vector<long>> best(m + 1, std::vector<long>(n + 1, kNone));
  std::vector<std::vector<int>> from(m + 1, std::vector<int>(n + 1, 0));
  best[0][0] = 0;
  for (int g = 1; g <= m; ++g)
    for (int i = g; i <= n - (m - g); ++i)
      for (int s = g - 1; s < i; ++s) {
        if (best[g - 1][s] == kNone) continue;
        long price = best[g - 1][s] + cost(s, i - 1);
        if (common) price += std::abs(s - (*common)[g - 1].first);
        if (price < best[g][i]) {
          best[g][i] = price;
          from[g][i] = s;
        }
      }
  std::vector<LineSpan> spans(static_cast<std::size_t>(m));
  for (int g = m, i = n; g > 0; i = from[g][i], --g)
    spans[g - 1] = {static_cast<std::uint8_t>(from[g][i]), static_cast<std::uint8_t>(i - 1)};
  return spans;
}

// Output line i shows the nearest source line, as scaling up does.
std::vector<LineSpan> nearest_spans(int n, int m) {
  std::vector<LineSpan> spans(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) {
    const auto s = static_cast<std::uint8_t>(i * n / m);
    spans[i] = {s, s};
  }
  return spans;
}

// The spans of every glyph for one axis: `lines[b]` are the source lines of glyph b.
std::vector<LineSpan> fit_axis(const std::array<Lines, 256>& lines, int n, int m) {
  std::vector<LineSpan> spans;
  spans.reserve(static_cast<std::size_t>(256 * m));
  if (m >= n) {
    const auto nearest = nearest_spans(n, m);
    for (int b = 0; b < 256; ++b) spans.insert(spans.end(), nearest.begin(), nearest.end());
    return spans;
  }
  // The price of every run of every glyph, and the split that adds the fewest pixels over the
  // whole font.
  const auto at = [n](int s, int e) { return static_cast<std::size_t>(s * n + e); };
  std::vector<long> costs(static_cast<std::size_t>(256 * n * n), 0);
  std::vector<long> total(static_cast<std::size_t>(n * n), 0);
  for (int b = 0; b < 256; ++b)
    for (int s = 0; s < n; ++s)
      for (int e = s; e < n; ++e) {
        const long cost = merge_cost(lines[b], s, e);
        costs[b * n * n + at(s, e)] = cost;
        total[at(s, e)] += cost;
      }
  const auto common = best_split(
      n, m, [&](int s, int e) { return total[at(s, e)]; }, nullptr);
  for (int b = 0; b < 256; ++b) {
    const long* own_costs = &costs[b * n * n];
    const auto own = best_split(
        n, m, [&](int s, int e) { return kPixelWeight * own_costs[at(s, e)]; }, &common);
    spans.insert(spans.end(), own.begin(), own.end());
  }
  return spans;
}

// The rows of every glyph narrowed or widened to its fitted columns: row r of glyph b as a mask
// of output columns.
std::array<Lines, 256> fitted_rows(const std::vector<LineSpan>& column_spans, int width) {
  std::array<Lines, 256> rows{};
  for (int b = 0; b < 256; ++b) {
    const Glyph& g = glyph(static_cast<std::uint8_t>(b));
    const LineSpan* spans = &column_spans[b * width];
    for (int r = 0; r < kCellHeight; ++r)
      for (int x = 0; x < width; ++x)
        for (int c = spans[x].first; c <= spans[x].last; ++c)
          if (g[r] & (0x80u >> c)) rows[b][r] |= std::uint64_t{1} << x;
  }
  return rows;
}

}  // namespace

GlyphFit fit_glyphs(int width, int height) {
  if (width < 1 || width > FittedFont::kMaxWidth || height < 1 || height > FittedFont::kMaxHeight)
    throw std::invalid_argument("cell size out of range");
  GlyphFit fit{width, height, {}, {}};

  // Columns first: column c of a glyph as a mask of its rows.
  std::array<Lines, 256> columns{};
  for (int b = 0; b < 256; ++b) {
    const Glyph& g = glyph(static_cast<std::uint8_t>(b));
    for (int c = 0; c < kCellWidth; ++c)
      for (int r = 0; r < kCellHeight; ++r)
        if (g[r] & (0x80u >> c)) columns[b][c] |= std::uint64_t{1} << r;
  }
  fit.columns = fit_axis(columns, kCellWidth, width);
  // Then rows, of the glyphs already narrowed or widened.
  fit.rows = fit_axis(fitted_rows(fit.columns, width), kCellHeight, height);
  return fit;
}

FittedFont::FittedFont(int width, int height) : FittedFont(fit_glyphs(width, height)) {}

FittedFont::FittedFont(const GlyphFit& fit) : height_(fit.height) {
  const std::array<Lines, 256> rows = fitted_rows(fit.columns, fit.width);
  rows_.assign(static_cast<std::size_t>(256 * height_), 0);
  for (int b = 0; b < 256; ++b)
    for (int y = 0; y < height_; ++y) {
      const LineSpan span = fit.rows[b * height_ + y];
      for (int r = span.first; r <= span.last; ++r) rows_[b * height_ + y] |= rows[b][r];
    }
}

}  // namespace graphics
