// Glyphs fitted to a terminal's cell size keep every row and column of the 8x16 glyph.
#include "graphics/fitted_font.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/font.hpp"

namespace {

using graphics::FittedFont;
using graphics::LineSpan;

struct Size {
  int width, height;
};
// The cell sizes of common terminal fonts, from xterm's smallest to large ones.
constexpr Size kSizes[] = {{6, 12}, {6, 13}, {7, 14}, {8, 16}, {9, 18}, {10, 20}, {12, 24}};

bool source_on(std::uint8_t byte, int x, int y) {
  return (graphics::glyph(byte)[y] >> (7 - x)) & 1;
}

// The source lines as bit masks: columns (of rows) or rows (of columns).
std::vector<unsigned> source_lines(std::uint8_t byte, bool columns) {
  std::vector<unsigned> lines(columns ? 8 : 16, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if (source_on(byte, x, y)) lines[columns ? x : y] |= 1u << (columns ? y : x);
  return lines;
}

// Whether the fitted glyph of `byte` is painted at column `x`, row `y`.
bool ink(const FittedFont& font, std::uint8_t byte, int x, int y) {
  return (font.row(byte, y) >> x) & 1u;
}

int runs(const std::vector<unsigned>& lines) {
  int n = 1;
  for (std::size_t i = 1; i < lines.size(); ++i) n += lines[i] != lines[i - 1];
  return n;
}

std::string text_of(const FittedFont& font, const Size& size, std::uint8_t byte) {
  std::string s;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) s += ink(font, byte, x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

std::string label(const Size& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Each output line shows source lines in order, and every source line is shown by at least one
// output line: nothing of the glyph is dropped. Where a glyph has no more distinct lines than
// the cell has room for, no two different source lines share an output line.
TEST(FittedFontTest, EveryRowAndColumnOfEveryGlyphIsKept) {
  for (const auto& size : kSizes) {
    SCOPED_TRACE(label(size));
    const graphics::GlyphFit fit = graphics::fit_glyphs(size.width, size.height);
    const FittedFont font(fit);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const auto byte = static_cast<std::uint8_t>(b);
      for (const bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "columns" : "rows");
        const int n = columns ? 8 : 16;
        const int m = columns ? size.width : size.height;
        const LineSpan* spans =
            columns ? &fit.columns[byte * size.width] : &fit.rows[byte * size.height];
        std::vector<int> shown(n, 0);
        for (int i = 0; i < m; ++i) {
          ASSERT_LE(spans[i].first, spans[i].last);
          ASSERT_LT(spans[i].last, n);
          if (i > 0) {
            EXPECT_GE(spans[i].first, spans[i - 1].last) << "in order";
          }
          for (int k = spans[i].first; k <= spans[i].last; ++k) ++shown[k];
        }
        for (int k = 0; k < n; ++k) EXPECT_GT(shown[k], 0) << "source line " << k << " dropped";
        const auto lines = source_lines(byte, columns);
        if (runs(lines) > m) continue;
        for (int i = 0; i < m; ++i)
          for (int k = spans[i].first; k < spans[i].last; ++k) {
            EXPECT_EQ(lines[k], lines[k + 1])
                << "distinct lines " << k << " and " << k + 1 << " merged in " << i;
          }
      }
      // Every painted source pixel is painted where its row and column are shown, and nothing
      // is painted that the lines shown there do not hold.
      const LineSpan* cs = &fit.columns[byte * size.width];
      const LineSpan* rs = &fit.rows[byte * size.height];
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          bool any = false;
          for (int r = rs[y].first; r <= rs[y].last; ++r)
            for (int c = cs[x].first; c <= cs[x].last; ++c) any = any || source_on(byte, c, r);
          ASSERT_EQ(ink(font, byte, x, y), any) << x << "," << y;
        }
    }
  }
}

// At every size the letters, digits and signs stay apart from one another (the fault this
// guards against: with 6x13 cells a scaled "o" lost its top row and read as "u"), and letters
// keep one baseline, so a word does not bounce.
TEST(FittedFontTest, CharactersStayDistinctAndOnOneBaselineAtEverySize) {
  std::vector<int> bytes;
  for (int b = 33; b < 127; ++b) bytes.push_back(b);
  for (int b = 0x80; b < 0xB0; ++b) bytes.push_back(b);
  for (int b = 0xE0; b < 0xFF; ++b) bytes.push_back(b);
  for (const auto& size : kSizes) {
    SCOPED_TRACE(label(size));
    const FittedFont font(size.width, size.height);
    std::map<std::string, int> seen;
    for (const int b : bytes) {
      const auto byte = static_cast<std::uint8_t>(b);
      const auto [at, fresh] = seen.emplace(text_of(font, size, byte), b);
      if (fresh) continue;
      if (graphics::glyph(byte) != graphics::glyph(static_cast<std::uint8_t>(at->second)))
        ADD_FAILURE() << "bytes " << at->second << " and " << b << " look alike:\n" << at->first;
    }
    EXPECT_NE(text_of(font, size, 'o'), text_of(font, size, 'u'));

    // The lowest painted row of the letters that stand on the baseline.
    std::map<int, std::string> bottoms;
    for (const char c : std::string(
             "abcdefhiklmnorstuvwxzABCDEFGHIJKLMNOPRSTUVWXYZ")) {  // not Q: its tail goes below
      int bottom = -1;
      for (int y = 0; y < size.height; ++y)
        if (font.row(static_cast<std::uint8_t>(c), y)) bottom = y;
      bottoms[bottom] += c;
    }
    EXPECT_EQ(bottoms.size(), 1u) << "baselines: " << [&] {
      std::string s;
      for (const auto& [row, letters] : bottoms) s += std::to_string(row) + ":" + letters + " ";
      return s;
    }();
  }
}

TEST(FittedFontTest, CellsOfTheScreenSizeShowTheGlyphUnchanged) {
  const FittedFont font(8, 16);
  for (int b = 0; b < 256; ++b)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(ink(font, static_cast<std::uint8_t>(b), x, y),
                  source_on(static_cast<std::uint8_t>(b), x, y))
            << b << " " << x << "," << y;
  EXPECT_THROW(FittedFont(0, 16), std::invalid_argument);
  EXPECT_THROW(FittedFont(8, FittedFont::kMaxHeight + 1), std::invalid_argument);
}

}  // namespace
