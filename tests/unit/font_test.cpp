// The 8x16 font: every printable character has its own glyph, placed on the common baseline.
#include "graphics/font.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string_view>

namespace {

int rows_used_from(const graphics::Glyph& g, int first) {
  int n = 0;
  for (int r = first; r < 16; ++r) n += g[r] != 0;
  return n;
}

TEST(FontTest, PrintableCharactersHaveDistinctVisibleGlyphs) {
  std::set<graphics::Glyph> seen;
  for (int b = 33; b < 127; ++b) {
    SCOPED_TRACE(static_cast<char>(b));
    EXPECT_TRUE(graphics::has_glyph(static_cast<std::uint8_t>(b)));
    const auto& g = graphics::glyph(static_cast<std::uint8_t>(b));
    EXPECT_GT(rows_used_from(g, 0), 0);
    EXPECT_TRUE(seen.insert(g).second) << "same glyph as an earlier character";
    EXPECT_EQ(g[0] | g[15], 0) << "rows 0 and 15 keep lines apart";
  }
  EXPECT_EQ(rows_used_from(graphics::glyph(' '), 0), 0);
}

TEST(FontTest, LettersSitOnOneBaselineAndOnlyDescendersGoBelow) {
  for (int b = 33; b < 127; ++b) {
    const char c = static_cast<char>(b);
    if (!std::isalnum(static_cast<unsigned char>(c))) continue;
    SCOPED_TRACE(c);
    const auto& g = graphics::glyph(static_cast<std::uint8_t>(b));
    const bool descender = std::string_view("gjpqy").find(c) != std::string_view::npos;
    EXPECT_NE(g[11], 0) << "row 11 is the baseline";
    if (descender) {
      EXPECT_NE(g[13] | g[14], 0);
    } else {
      EXPECT_EQ(g[13] | g[14], 0);
    }
  }
}

TEST(FontTest, BytesWithoutAGlyphShowTheVisiblePlaceholder) {
  const auto& placeholder = graphics::glyph(0);
  EXPECT_GT(rows_used_from(placeholder, 0), 0);
  for (const int b : {1, 7, 27, 31, 127, 128, 0xA0, 0xFF}) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(graphics::has_glyph(static_cast<std::uint8_t>(b)));
    EXPECT_EQ(graphics::glyph(static_cast<std::uint8_t>(b)), placeholder);
  }
  for (int b = 32; b < 127; ++b)
    EXPECT_NE(graphics::glyph(static_cast<std::uint8_t>(b)), placeholder) << b;
}

}  // namespace
