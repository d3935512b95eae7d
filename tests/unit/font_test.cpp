// The 8x16 font: every printable character has its own glyph, placed on the common baseline, and
// every code page 866 byte shows its own character.
#include "graphics/font.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace {

using graphics::Glyph;

int rows_used_from(const Glyph& g, int first) {
  int n = 0;
  for (int r = first; r < 16; ++r) n += g[r] != 0;
  return n;
}

int pixels(const Glyph& g) {
  int n = 0;
  for (const auto row : g) n += std::popcount(row);
  return n;
}

bool on(const Glyph& g, int x, int y) {
  return (g[y] >> (7 - x)) & 1;
}

const Glyph& of(int byte) {
  return graphics::glyph(static_cast<std::uint8_t>(byte));
}

TEST(FontTest, PrintableCharactersHaveDistinctVisibleGlyphs) {
  std::set<Glyph> seen;
  for (int b = 33; b < 127; ++b) {
    SCOPED_TRACE(static_cast<char>(b));
    const auto& g = of(b);
    EXPECT_GT(rows_used_from(g, 0), 0);
    EXPECT_TRUE(seen.insert(g).second) << "same glyph as an earlier character";
    EXPECT_EQ(g[0] | g[15], 0) << "rows 0 and 15 keep lines apart";
  }
  EXPECT_EQ(rows_used_from(of(' '), 0), 0);
}

TEST(FontTest, LettersSitOnOneBaselineAndOnlyDescendersGoBelow) {
  for (int b = 33; b < 127; ++b) {
    const char c = static_cast<char>(b);
    if (!std::isalnum(static_cast<unsigned char>(c))) continue;
    SCOPED_TRACE(c);
    const auto& g = of(b);
    const bool descender = std::string_view("gjpqy").find(c) != std::string_view::npos;
    EXPECT_NE(g[11], 0) << "row 11 is the baseline";
    if (descender) {
      EXPECT_NE(g[13] | g[14], 0);
    } else {
      EXPECT_EQ(g[13] | g[14], 0);
    }
  }
}

// No byte shows a placeholder: the only glyphs shared are the three blanks and the Cyrillic
// letters that are drawn as their Latin look-alikes.
TEST(FontTest, EveryByteHasAGlyphOfItsOwn) {
  const std::set<std::pair<int, int>> shared = {
      {0x00, 0x20}, {0x00, 0xFF}, {0x20, 0xFF}, {0x41, 0x80}, {0x42, 0x82}, {0x45, 0x85},
      {0x4B, 0x8A}, {0x4D, 0x8C}, {0x48, 0x8D}, {0x4F, 0x8E}, {0x50, 0x90}, {0x43, 0x91},
      {0x54, 0x92}, {0x58, 0x95}, {0x61, 0xA0}, {0x65, 0xA5}, {0x6F, 0xAE}, {0x70, 0xE0},
      {0x63, 0xE1}, {0x79, 0xE3}, {0x78, 0xE5}};
  std::map<Glyph, int> first;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto [at, fresh] = first.emplace(of(b), b);
    if (fresh) continue;
    EXPECT_TRUE(shared.count({at->second, b})) << "same glyph as byte " << at->second;
  }
  for (const auto& [a, b] : shared) EXPECT_EQ(of(a), of(b)) << a << " " << b;
  for (int b = 1; b < 32; ++b) EXPECT_GT(pixels(of(b)), 0) << b;
  EXPECT_GT(pixels(of(0x7F)), 0);
  for (int b = 0x80; b < 0xFF; ++b) EXPECT_GT(pixels(of(b)), 0) << b;
}

// A few telling bytes, each checked by what tells it apart from its neighbours in the code page.
TEST(FontTest, CodePage866BytesShowTheirCharacters) {
  auto column_everywhere = [](const Glyph& g, int x) {
    for (int y = 0; y < 16; ++y)
      if (!on(g, x, y)) return false;
    return true;
  };
  auto row_full = [](const Glyph& g, int y) { return g[y] == 0xFF; };
  auto same_from_row = [](const Glyph& a, const Glyph& b, int first, int end = 16) {
    for (int y = first; y < end; ++y)
      if (a[y] != b[y]) return false;
    return true;
  };
  struct Case {
    int byte;
    const char* what;
    bool holds;
  };
  const Case cases[] = {
      {0x80, "А is the Latin A", of(0x80) == of('A')},
      {0xA0, "а is the Latin a", of(0xA0) == of('a')},
      {0x8F, "П: a closed top where Н is open", on(of(0x8F), 3, 2) && !on(of(0x8D), 3, 2)},
      {0x8D, "Н: a crossbar where П has none", on(of(0x8D), 3, 6) && !on(of(0x8F), 3, 6)},
      {0x89, "Й is И with a breve above",
       same_from_row(of(0x89), of(0x88), 2) &&
           rows_used_from(of(0x89), 0) > rows_used_from(of(0x88), 0)},
      {0x99, "Щ is Ш with a tail below the baseline",
       (of(0x99)[12] | of(0x99)[13]) != 0 && (of(0x98)[12] | of(0x98)[13]) == 0 &&
           same_from_row(of(0x99), of(0x98), 0, 12)},
      {0xE4, "ф rises above the small letters and falls below the baseline",
       of(0xE4)[3] != 0 && of(0xE4)[13] != 0 && of(0xA0)[3] == 0},
      {0xF0, "Ё is E with two dots above",
       same_from_row(of(0xF0), of('E'), 2) && of(0xF0)[0] != 0 && std::popcount(of(0xF0)[0]) == 4},
      {0xF1, "ё is е with two dots above",
       same_from_row(of(0xF1), of('e'), 5) && of(0xF1)[3] != 0 && of('e')[3] == 0},
      {0xB3, "│ one line through every row, as stacked cells need",
       column_everywhere(of(0xB3), 3) && pixels(of(0xB3)) == 16},
      {0xBA, "║ two lines through every row",
       column_everywhere(of(0xBA), 2) && column_everywhere(of(0xBA), 4) && pixels(of(0xBA)) == 32},
      {0xC4, "─ one row across the whole cell", row_full(of(0xC4), 7) && pixels(of(0xC4)) == 8},
      {0xCD, "═ two rows across",
       row_full(of(0xCD), 6) && row_full(of(0xCD), 8) && pixels(of(0xCD)) == 16},
      {0xC5, "┼ crosses both ways", column_everywhere(of(0xC5), 3) && row_full(of(0xC5), 7)},
      {0xC9, "╔ opens only right and down",
       of(0xC9)[0] == 0 && !on(of(0xC9), 0, 6) && on(of(0xC9), 7, 6) && on(of(0xC9), 7, 8) &&
           on(of(0xC9), 2, 15) && on(of(0xC9), 4, 15) && !on(of(0xC9), 3, 7)},
      {0xB0, "░ a quarter of the pixels", pixels(of(0xB0)) == 32},
      {0xB1, "▒ half of them", pixels(of(0xB1)) == 64},
      {0xB2, "▓ three quarters", pixels(of(0xB2)) == 96},
      {0xDB, "█ every pixel", pixels(of(0xDB)) == 128},
      {0xDC, "▄ the lower half", pixels(of(0xDC)) == 64 && row_full(of(0xDC), 15)},
      {0xDD, "▌ the left half", pixels(of(0xDD)) == 64 && column_everywhere(of(0xDD), 0)},
      {0xFF, "no-break space shows nothing", pixels(of(0xFF)) == 0},
      {0x01, "☺ face: eyes, a hollow middle", on(of(0x01), 2, 4) && !on(of(0x01), 2, 5)},
      {0x02, "☻ face: solid where ☺ is hollow", on(of(0x02), 2, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.holds) << c.byte;
  }
}

// Every box drawing glyph meets its neighbours: each edge of the cell shows nothing, the single
// line's pixel or the double line's two, so any two glyphs side by side join or stay apart.
TEST(FontTest, BoxDrawingEdgesMeetTheirNeighbours) {
  for (int b = 0xB3; b <= 0xDA; ++b) {
    SCOPED_TRACE(b);
    const auto& g = of(b);
    auto vertical_edge = [&](int y) { return g[y]; };  // top or bottom row
    auto horizontal_edge = [&](int x) {                // left or right column
      unsigned mask = 0;
      for (int y = 0; y < 16; ++y) mask |= on(g, x, y) << y;
      return mask;
    };
    for (const int y : {0, 15}) {
      const unsigned edge = vertical_edge(y);
      EXPECT_TRUE(edge == 0 || edge == 0x10 || edge == 0x28) << "row " << y << " " << edge;
    }
    for (const int x : {0, 7}) {
      const unsigned edge = horizontal_edge(x);
      EXPECT_TRUE(edge == 0 || edge == 1u << 7 || edge == (1u << 6 | 1u << 8))
          << "column " << x << " " << edge;
    }
    EXPECT_GE((vertical_edge(0) != 0) + (vertical_edge(15) != 0) + (horizontal_edge(0) != 0) +
                  (horizontal_edge(7) != 0),
              2)
        << "every box glyph joins at least two sides";
  }
}

}  // namespace
