// The character-cell view: its characters and colours, read back as pixels, give the screen.
#include "terminal/views/cell_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/cp866.hpp"
#include "graphics/font.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/cell_screen.hpp"
#include "support/view_pages.hpp"
#include "terminal/views/graphics_view.hpp"

namespace {

using graphics::kHeight;
using graphics::kWidth;
using graphics::PixelScreen;
using support::CellTerminal;
using support::expect_no_raw_control_bytes;
using support::kBandHeight;
using support::pixels_of;
using support::print_at;
using support::update;

// For a bar of every length class, the cells read back as pixels match the bar: exactly in the
// cell rows it covers whole, but for its first cell (pixel columns 80-87), whose right half
// starts one pixel early; in its top and bottom cell rows wherever a cell lies wholly inside or
// outside the bar's columns, the top to the pixel row (rows that split a cell on an odd pixel may
// be one off), the bottom down to the last half cell it covers whole (no block but the half
// hangs from a cell's top in a font).
TEST(CellViewTest, BlocksGiveBackTheBarToThePixel) {
  std::vector<int> lengths;
  for (int w = 1; w <= 17; ++w) lengths.push_back(w);  // every end column mod 8, and short bars
  for (const int w : {47, 100, 549, 550, 554, 555, 700}) lengths.push_back(w);
  for (const int w : lengths)
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(testing::Message() << "bar length " << w << ", page row " << k);
      auto screen = std::make_unique<PixelScreen>();
      const int top = 49 * k, bottom = top + 41, right = std::min(85 + w, 639);
      screen->fill_box(85, top, 85 + w, bottom, 9);
      terminal::CellView view(true);
      CellTerminal terminal;
      terminal.feed(update(view, *screen));
      const auto shown = pixels_of(terminal);

      for (int y = 0; y < kBandHeight; ++y) {
        const int cell_top = y / 16 * 16;
        const bool whole_rows = cell_top >= top && cell_top + 15 <= bottom;
        const bool outside_rows = cell_top > bottom || cell_top + 15 < top;
        const bool odd_edge = y == top || y == top - 1 || y == bottom || y == bottom + 1;
        const bool bottom_row = cell_top <= bottom && cell_top + 15 > bottom;
        const int half_end = cell_top + (bottom - cell_top + 1) / 8 * 8 - 1;
        const bool below_half = bottom_row && y > half_end && y <= bottom;
        for (int x = 0; x < kWidth; ++x) {
          const int cell_left = x / 8 * 8;
          const bool whole_columns = cell_left >= 85 && cell_left + 7 <= right;
          const bool outside_columns = cell_left > right || cell_left + 7 < 85;
          // A bar that ends inside its first cell (85-86 of 80-87) needs a middle stripe, which
          // no block has: the right half shows it, one pixel early and one long.
          const bool first_cell = x == 84 || (right < 87 && x == 87);
          bool checked = whole_rows || outside_rows || outside_columns;
          if (!whole_rows && !outside_rows && whole_columns)
            checked = !(k % 2 == 1 && odd_edge) && !below_half;
          if (whole_rows && first_cell) checked = false;
          if (!checked) continue;
          ASSERT_EQ(shown[y * kWidth + x], screen->row(y)[x]) << "pixel " << x << "," << y;
        }
      }
    }
}

// For bars of every length class on every page row, no cell shows the bar's colour in a pixel
// row where the bar's pixels in that cell are mostly background: the ends do not reach into the
// gap below a bar, the first cell column keeps the gaps between bars, and where the bar covers a
// quadrant of an end cell that quadrant shows.
TEST(CellViewTest, BarEdgesNeverShowTheBarWhereItsPixelsAreMostlyBackground) {
  constexpr std::uint8_t kBar = 9;
  std::vector<int> lengths;
  for (int w = 1; w <= 17; ++w) lengths.push_back(w);
  for (const int w : {47, 100, 549, 550, 554, 555, 700}) lengths.push_back(w);
  for (const int w : lengths) {
    auto screen = std::make_unique<PixelScreen>();
    for (int k = 0; k < 7; ++k) screen->fill_box(85, 49 * k, 85 + w, 49 * k + 41, kBar);
    terminal::CellView view(true);
    CellTerminal terminal;
    terminal.feed(update(view, *screen));
    const auto shown = pixels_of(terminal);
    const int right = std::min(85 + w, 639);
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(testing::Message() << "bar length " << w << ", page row " << k);
      // The cell rows around this bar, up to the next bar's top.
      const int first_row = 49 * k / 16;
      const int last_row = std::min((49 * k + 48) / 16, 24);
      for (int r = first_row; r <= last_row; ++r)
        for (int c = 10; c <= right / 8; ++c)
          for (int y = r * 16; y < r * 16 + 16; ++y) {
            int bar_shown = 0, wrong = 0;
            for (int x = c * 8; x < c * 8 + 8; ++x) {
              if (shown[y * kWidth + x] != kBar) continue;
              ++bar_shown;
              wrong += screen->row(y)[x] != kBar;
            }
            ASSERT_LE(2 * wrong, bar_shown) << "cell " << r << "," << c << " pixel row " << y;
          }
      // The gap below the bar shows no bar at all.
      if (k < 6) {
        for (int y = 49 * k + 42; y < 49 * k + 49; ++y)
          for (int x = 80; x <= right; ++x)
            ASSERT_EQ(shown[y * kWidth + x], 0) << "gap pixel " << x << "," << y;
      }
      // An end cell whose quadrant on the bar's side is wholly bar shows that quadrant.
      for (const int c : {10, right / 8})
        for (const int r : {first_row, (49 * k + 41) / 16})
          for (const int qy : {0, 8})
            for (const int qx : {0, 4}) {
              bool whole = true;
              for (int y = r * 16 + qy; y < r * 16 + qy + 8; ++y)
                for (int x = c * 8 + qx; x < c * 8 + qx + 4; ++x)
                  whole = whole && screen->row(y)[x] == kBar;
              if (!whole) continue;
              int on = 0;
              for (int y = r * 16 + qy; y < r * 16 + qy + 8; ++y)
                for (int x = c * 8 + qx; x < c * 8 + qx + 4; ++x)
                  on += shown[y * kWidth + x] == kBar;
              EXPECT_EQ(on, 32) << "quadrant " << qx << "," << qy << " of cell " << r << "," << c;
            }
    }
  }
}

TEST(CellViewTest, BestBlockSplitsACellExactlyWhereItCan) {
  struct Case {
    const char* name;
    int left, top, right, bottom;  // a box in cell (0,0), colour 12 on 0
    terminal::CellShape expected;
  };
  const Case cases[] = {
      {"empty", -1, -1, -1, -1, {U' ', 0, 0}},
      {"full", 0, 0, 7, 15, {U' ', 12, 12}},
      {"left 1/8", 0, 0, 0, 15, {U'\u258F', 12, 0}},
      {"left 5/8", 0, 0, 4, 15, {U'\u258B', 12, 0}},
      {"right 3/8: the right half, not a reversed 5/8", 5, 0, 7, 15, {U'\u2590', 12, 0}},
      {"right half", 4, 0, 7, 15, {U'\u2590', 12, 0}},
      {"a short bar's two columns: the right half", 5, 0, 6, 15, {U'\u2590', 12, 0}},
      {"lower 1/8", 0, 14, 7, 15, {U'\u2581', 12, 0}},
      {"lower half", 0, 8, 7, 15, {U'\u2584', 12, 0}},
      {"top ten rows: the upper half, not a reversed 3/8", 0, 0, 7, 9, {U'\u2580', 12, 0}},
      {"top fifteen rows: the upper half", 0, 0, 7, 14, {U'\u2580', 12, 0}},
      {"top seven rows: no colour in a black row", 0, 0, 7, 6, {U' ', 0, 0}},
      {"upper left quadrant", 0, 0, 3, 7, {U'\u2598', 12, 0}},
      {"a bar's corner, three columns by ten rows: the quadrant on its side",
       5,
       0,
       7,
       9,
       {U'\u259D', 12, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    if (c.left >= 0) screen->fill_box(c.left, c.top, c.right, c.bottom, 12);
    EXPECT_EQ(terminal::best_block(*screen, 0, 0, true), c.expected);
  }
}

// Every box a cell can hold, in a colour on black and in black on a colour: a block is always
// drawn in a colour on black, so that where a font leaves part of its cell unpainted the
// background shows, never a line of the colour; and in no pixel row does a colour show where
// the row is mostly another.
TEST(CellViewTest, BlocksAreAColourOnBlackNeverReversed) {
  struct Case {
    const char* name;
    std::uint8_t paper, ink;
  };
  const Case cases[] = {{"a coloured box on black", 0, 12}, {"a black box on colour", 12, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int left = 0; left < 8; ++left)
      for (int right = left; right < 8; ++right)
        for (int top = 0; top < 16; ++top)
          for (int bottom = top; bottom < 16; ++bottom) {
            SCOPED_TRACE(testing::Message()
                         << "box " << left << "," << top << " to " << right << "," << bottom);
            auto screen = std::make_unique<PixelScreen>();
            screen->fill_box(0, 0, 7, 15, c.paper);
            screen->fill_box(left, top, right, bottom, c.ink);
            const terminal::CellShape shape = terminal::best_block(*screen, 0, 0, true);
            if (shape.character == U' ') {
              ASSERT_EQ(shape.foreground, shape.background);
            } else {
              ASSERT_EQ(shape.background, 0);
              ASSERT_EQ(shape.foreground, 12);
            }
            for (int y = 0; y < 16; ++y) {
              int coloured = 0, wrong = 0;
              for (int x = 0; x < 8; ++x) {
                const bool on = support::block_covers(shape.character, x, y);
                if ((on ? shape.foreground : shape.background) == 0) continue;
                ++coloured;
                wrong += screen->row(y)[x] == 0;
              }
              ASSERT_LE(2 * wrong, coloured) << "pixel row " << y;
            }
          }
  }
}

// A bar drawn over a name blanks only the letters it covers whole: a letter with a stroke left
// beside the bar is shown (the cell can show one thing, and the bar is the same colour), as
// "tab<TAB>here" under a bar of two pixels keeps its "r".
TEST(CellViewTest, LettersABarOnlyTouchesStayLetters) {
  struct Case {
    const char* name;
    int length;  // the bar's, from pixel column 85
  };
  const Case cases[] = {{"the shortest bar", 1},
                        {"a bar ending in a letter", 22},
                        {"a bar ending on a cell edge", 26},
                        {"a long bar", 200}};
  const std::string name = "tab     here_and_a_long_name";  // the tab written out as blanks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    print_at(*screen, 1, name, 11);
    screen->fill_box(85, 0, 85 + c.length, 41, 11);
    terminal::CellView view(true);
    CellTerminal terminal;
    terminal.feed(update(view, *screen));
    for (int column = 1; column <= static_cast<int>(name.size()); ++column) {
      SCOPED_TRACE(testing::Message() << "column " << column);
      const auto byte = static_cast<std::uint8_t>(name[column - 1]);
      bool stroke_left = false;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
          const int px = (column - 1) * 8 + x;
          const bool covered = px >= 85 && px <= 85 + c.length;
          stroke_left = stroke_left || (!covered && (graphics::glyph(byte)[y] >> (7 - x) & 1));
        }
      const auto& cell = terminal.cell(1, column);
      if (stroke_left) {
        EXPECT_EQ(cell.character, static_cast<char32_t>(byte));
        EXPECT_EQ(cell.foreground, 11);
      } else {
        EXPECT_TRUE(support::is_block(cell.character)) << int(cell.character);
      }
    }
    if (c.length == 1) {
      EXPECT_EQ(terminal.cell(1, 11).character, U'r');
    }
  }
}

TEST(CellViewTest, TextCellsShowTheirCharactersAndTheInvertedCursorAsReversedText) {
  auto screen = std::make_unique<PixelScreen>();
  print_at(*screen, 1, "ivan", 14);
  print_at(*screen, 2, core::cp866("Привет").view(), 10);
  screen->invert_cell(1, 2);
  terminal::CellView view(true);
  CellTerminal terminal;
  terminal.feed(update(view, *screen, {1, 2}));
  struct Case {
    int row, column;
    char32_t character;
    int foreground, background;
  };
  const Case cases[] = {{1, 1, U'i', 14, 0},      {1, 2, U'v', 1, 15},      {1, 3, U'a', 14, 0},
                        {2, 1, U'\u041F', 10, 0}, {2, 6, U'\u0442', 10, 0}, {3, 1, U' ', -2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    const auto& cell = terminal.cell(c.row, c.column);
    EXPECT_EQ(cell.character, c.character);
    if (c.foreground != -2) {
      EXPECT_EQ(cell.foreground, c.foreground);
    }
    EXPECT_EQ(cell.background, c.background);
  }
  EXPECT_EQ(terminal.row(), 1);
  EXPECT_EQ(terminal.column(), 2);
}

TEST(CellViewTest, TerminalWithoutUtf8GetsAsciiOnly) {
  auto screen = std::make_unique<PixelScreen>();
  print_at(*screen, 1, core::cp866("Ёж ok"), 14);
  screen->fill_box(85, 0, 130, 41, 4);
  terminal::Capabilities capabilities;
  capabilities.utf8 = false;
  const auto view = terminal::make_graphics_view(capabilities);
  const std::string out = update(*view, *screen);
  expect_no_raw_control_bytes(out);
  for (const char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  CellTerminal terminal;
  terminal.feed(out);
  const char32_t row1[] = {U'?', U'?', U' ', U'o', U'k'};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(terminal.cell(1, c + 1).character, row1[c]) << c;
  EXPECT_EQ(terminal.cell(2, 11).character, U' ');
  EXPECT_EQ(terminal.cell(2, 11).background, 0) << "five of its eight columns are black";
  EXPECT_EQ(terminal.cell(2, 12).character, U' ');
  EXPECT_EQ(terminal.cell(2, 12).background, 4);
}

TEST(CellViewTest, SendsOnlyTheCellsThatChanged) {
  auto screen = std::make_unique<PixelScreen>();
  print_at(*screen, 1, "ivan", 15);
  terminal::CellView view(true);
  CellTerminal terminal;
  terminal.feed(update(view, *screen));
  EXPECT_EQ(update(view, *screen), "") << "nothing changed";
  const std::string moved = update(view, *screen, {2, 1});
  EXPECT_EQ(moved, "\x1b[2;1H");

  // Painting a cell with what it already shows changes nothing on the terminal.
  screen->paint_character(1, 1, 'i', 15);
  EXPECT_EQ(update(view, *screen, {2, 1}), "");

  screen->paint_character(1, 2, 'w', 15);
  const std::string changed = update(view, *screen, {2, 1});
  EXPECT_EQ(changed, "\x1b[1;2H\x1b[0;97;40mw\x1b[2;1H");
  terminal.feed(changed);
  EXPECT_EQ(terminal.cell(1, 2).character, U'w');
}

TEST(CellViewTest, InvalidateSendsEverythingAgainAndLeaveClearsTheRows) {
  auto screen = std::make_unique<PixelScreen>();
  screen->fill_box(85, 0, 300, 41, 4);
  terminal::CellView view(true);
  const std::string first = update(view, *screen);
  view.invalidate();
  EXPECT_EQ(update(view, *screen), first);

  std::string out;
  view.leave(out);
  std::string expected = "\x1b[0m";
  for (int r = 1; r <= 25; ++r) expected += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(update(view, *screen), "") << "learning the way out changes nothing shown";
}

}  // namespace
