// The pixel screen: filled boxes pixel by pixel, glyph cells, the inverted cursor cell, the scroll.
#include "graphics/pixel_screen.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/run_time_error.hpp"
#include "graphics/font.hpp"

namespace {

using graphics::kHeight;
using graphics::kWidth;
using graphics::PixelScreen;

std::vector<std::uint8_t> snapshot(const PixelScreen& screen) {
  return {screen.row(0), screen.row(0) + kWidth * kHeight};
}

struct Box {
  int left, top, right, bottom;
};

// Every pixel inside `box` has `colour` and every other pixel colour 0.
void expect_only_box(const PixelScreen& screen, Box box, std::uint8_t colour) {
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
      if (screen.row(y)[x] != (inside ? colour : 0) && ++wrong <= 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{screen.row(y)[x]};
    }
  EXPECT_EQ(wrong, 0);
}

TEST(PixelScreenTest, FillBoxPaintsExactlyTheBoxCutAtTheScreen) {
  struct Case {
    const char* name;
    double x1, y1, x2, y2, colour;
    Box expected;
    std::uint8_t expected_colour;
  };
  const Case cases[] = {
      {"shortest bar", 85, 0, 86, 41, 4, {85, 0, 86, 41}, 4},
      {"corners reversed", 86, 41, 85, 0, 4, {85, 0, 86, 41}, 4},
      {"other diagonal", 86, 0, 85, 41, 4, {85, 0, 86, 41}, 4},
      {"cut at column 639", 85, 294, 700, 335, 9, {85, 294, 639, 335}, 9},
      {"cut at the bottom", 600, 470, 700, 500, 2, {600, 470, 639, 479}, 2},
      {"left of the screen", -10, 5, 3, 6, 3, {0, 5, 3, 6}, 3},
      {"above the screen", 10, -40, 20, 2, 3, {10, 0, 20, 2}, 3},
      {"one pixel", 639, 479, 639, 479, 15, {639, 479, 639, 479}, 15},
      {"colour 20 is 4", 85, 0, 86, 41, 20, {85, 0, 86, 41}, 4},
      {"colour -1 is 15", 0, 0, 1, 1, -1, {0, 0, 1, 1}, 15},
      {"colour 15.5 rounds to 16, which is 0", 0, 0, 1, 1, 15.5, {0, 0, -1, -1}, 0},
      {"halves round to even", 85.5, 0.5, 86.5, 41.5, 1, {86, 0, 86, 42}, 1},
      {"other halves", 84.5, 1.5, 87.5, 2.5, 1, {84, 2, 88, 2}, 1},
      {"just below a half", 85.49, 0, 86.51, 0, 1, {85, 0, 87, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    screen->fill_box(c.x1, c.y1, c.x2, c.y2, c.colour);
    expect_only_box(*screen, c.expected, c.expected_colour);
  }
}

TEST(PixelScreenTest, BoxWhollyOffTheScreenDrawsNothing) {
  struct Case {
    double x1, y1, x2, y2;
  };
  const Case cases[] = {{-10, -10, -1, -1}, {640, 0, 700, 10},   {0, 480, 10, 500},
                        {-5, 100, -1, 200}, {100, -30, 200, -1}, {32767, 32767, 700, 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    auto screen = std::make_unique<PixelScreen>();
    screen->take_damage();
    screen->fill_box(c.x1, c.y1, c.x2, c.y2, 5);
    expect_only_box(*screen, {0, 0, -1, -1}, 0);
    EXPECT_FALSE(screen->take_damage().any);
  }
}

TEST(PixelScreenTest, CoordinateBeyondSixteenBitsIsErrorSixAndPaintsNothing) {
  struct Case {
    double x1, y1, x2, y2;
    bool error;
  };
  const Case cases[] = {
      {85, 0, 32768, 41, true},     {85, 0, 32767, 41, false},  {85, 0, 32767.5, 41, true},
      {85, 0, 32766.5, 41, false},  {-32768.5, 0, 5, 5, false}, {-32769, 0, 5, 5, true},
      {85, -32768.6, 86, 41, true}, {85, 0, 86, 40000, true},   {40000, 0, 50000, 0, true},
      {1e30, 0, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    auto screen = std::make_unique<PixelScreen>();
    screen->take_damage();
    if (c.error) {
      try {
        screen->fill_box(c.x1, c.y1, c.x2, c.y2, 4);
        ADD_FAILURE() << "no error";
      } catch (const core::RunTimeError& e) {
        EXPECT_EQ(e.number, core::error_number::kOverflow);
      }
      expect_only_box(*screen, {0, 0, -1, -1}, 0);
      EXPECT_FALSE(screen->take_damage().any);
    } else {
      EXPECT_NO_THROW(screen->fill_box(c.x1, c.y1, c.x2, c.y2, 4));
    }
  }
}

// The pixels of `byte`'s glyph in `colour` on 0, as the cell at (x0, y0) must hold them.
void expect_glyph_cell(const PixelScreen& screen, int x0, int y0, std::uint8_t byte,
                       std::uint8_t colour) {
  const auto& rows = graphics::glyph(byte);
  for (int dy = 0; dy < 16; ++dy)
    for (int dx = 0; dx < 8; ++dx) {
      const bool on = (rows[dy] >> (7 - dx)) & 1;
      ASSERT_EQ(screen.row(y0 + dy)[x0 + dx], on ? colour : 0) << dx << "," << dy;
    }
}

TEST(PixelScreenTest, CharacterReplacesTheWholeCellOfABar) {
  auto screen = std::make_unique<PixelScreen>();
  screen->fill_box(85, 0, 200, 41, 9);
  const auto before = snapshot(*screen);
  screen->paint_character(1, 11, 'A', 14);  // the cell of pixel columns 80-87, rows 0-15
  expect_glyph_cell(*screen, 80, 0, 'A', 14);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (x < 80 || x > 87 || y > 15) {
        ASSERT_EQ(screen->row(y)[x], before[y * kWidth + x]);
      }
  const auto text = screen->cell_text(0, 10);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->byte, 'A');
  EXPECT_EQ(text->colour, 14);
  EXPECT_FALSE(screen->cell_text(0, 11).has_value());  // a bar cell holds no text
}

TEST(PixelScreenTest, CharacterColourTakesTheLowFourBits) {
  auto screen = std::make_unique<PixelScreen>();
  screen->paint_character(25, 80, 'W', 0x1C);
  expect_glyph_cell(*screen, 632, 384, 'W', 12);
  EXPECT_EQ(screen->cell_text(24, 79)->colour, 12);
}

TEST(PixelScreenTest, BoxOverTextReplacesOnlyTheCoveredPixelsAndDropsTheirCellText) {
  auto screen = std::make_unique<PixelScreen>();
  const std::string name = "olga.ivanovna";  // columns 1-13: cells 0-12
  for (std::size_t i = 0; i < name.size(); ++i)
    screen->paint_character(1, static_cast<int>(i) + 1, static_cast<std::uint8_t>(name[i]), 15);
  const auto before = snapshot(*screen);
  screen->fill_box(85, 0, 95, 41, 4);  // cells 10 and 11 of text row 1 are partly covered
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 13 * 8; ++x) {
      const bool covered = x >= 85 && x <= 95;
      ASSERT_EQ(screen->row(y)[x], covered ? 4 : before[y * kWidth + x]) << x << "," << y;
    }
  for (int c = 0; c < 13; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(screen->cell_text(0, c).has_value(), c < 10 || c > 11);
  }
}

// The letter of a cell stays known while a stroke of its glyph shows beside the boxes drawn
// over it since, however many; the cell's text (its pixels untouched) does not.
TEST(PixelScreenTest, LetterStaysWhileAStrokeOfItShows) {
  struct Case {
    const char* name;
    std::vector<Box> boxes;  // over the cell of 'W' in text row 2, column 3: x 16-23, y 16-31
    bool letter, text;
  };
  const Case cases[] = {
      {"no box", {}, true, true},
      {"two middle columns", {{21, 0, 22, 41}}, true, false},
      {"the rows below the glyph's strokes", {{16, 30, 23, 31}}, true, false},
      {"the left half, then the right half", {{0, 0, 19, 100}, {20, 10, 23, 40}}, false, false},
      {"the whole cell", {{16, 16, 23, 31}}, false, false},
      {"a box beside the cell", {{24, 16, 40, 31}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    screen->paint_character(2, 3, 'W', 14);
    for (const Box& b : c.boxes) screen->fill_box(b.left, b.top, b.right, b.bottom, 14);
    const auto letter = screen->cell_letter(1, 2);
    ASSERT_EQ(letter.has_value(), c.letter);
    if (letter) {
      EXPECT_EQ(letter->byte, 'W');
      EXPECT_EQ(letter->colour, 14);
    }
    EXPECT_EQ(screen->cell_text(1, 2).has_value(), c.text);
    // Scrolled, the letter moves with its cell; painted over, the cell is whole text again.
    screen->scroll_text_band();
    EXPECT_EQ(screen->cell_letter(0, 2).has_value(), c.letter);
    EXPECT_FALSE(screen->cell_letter(1, 2).has_value());
    screen->paint_character(1, 3, 'M', 2);
    EXPECT_EQ(screen->cell_text(0, 2)->byte, 'M');
    EXPECT_EQ(screen->cell_letter(0, 2)->byte, 'M');
  }
}

TEST(PixelScreenTest, InvertedCellTakesFifteenMinusEachColourAndTwiceRestores) {
  auto screen = std::make_unique<PixelScreen>();
  screen->fill_box(0, 0, 639, 479, 6);
  screen->fill_box(85, 20, 90, 25, 9);
  screen->paint_character(3, 2, 'g', 10);
  const auto before = snapshot(*screen);
  struct Case {
    int row, column;
    bool has_text;
  };
  const Case cases[] = {{2, 11, false}, {3, 2, true}, {1, 1, false}, {25, 80, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    screen->invert_cell(c.row, c.column);
    const int x0 = (c.column - 1) * 8, y0 = (c.row - 1) * 16;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 16;
        const std::uint8_t was = before[y * kWidth + x];
        ASSERT_EQ(screen->row(y)[x], inside ? 15 - was : was) << x << "," << y;
      }
    const auto text = screen->cell_text(c.row - 1, c.column - 1);
    ASSERT_EQ(text.has_value(), c.has_text);
    if (text) {
      EXPECT_TRUE(text->inverted);
    }
    screen->invert_cell(c.row, c.column);
    EXPECT_EQ(snapshot(*screen), before);
    if (text) {
      EXPECT_FALSE(screen->cell_text(c.row - 1, c.column - 1)->inverted);
    }
  }
}

TEST(PixelScreenTest, BandScrollMovesBarsAndTextUpSixteenAndLeavesTheRowsBelowAlone) {
  auto screen = std::make_unique<PixelScreen>();
  screen->paint_character(1, 1, 'i', 12);
  screen->paint_character(2, 1, 'o', 12);
  screen->paint_character(25, 5, 'z', 3);
  screen->fill_box(85, 0, 300, 41, 9);
  screen->fill_box(85, 385, 100, 420, 2);  // crosses from the band into rows 400-479
  screen->fill_box(0, 450, 639, 479, 5);
  const auto before = snapshot(*screen);
  screen->take_damage();

  screen->scroll_text_band();

  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t expected;
      if (y < 384) {
        expected = before[(y + 16) * kWidth + x];
      } else if (y < 400) {
        expected = 0;
      } else {
        expected = before[y * kWidth + x];
      }
      ASSERT_EQ(screen->row(y)[x], expected) << x << "," << y;
    }
  ASSERT_TRUE(screen->cell_text(0, 0).has_value());
  EXPECT_EQ(screen->cell_text(0, 0)->byte, 'o');
  ASSERT_TRUE(screen->cell_text(23, 4).has_value());
  EXPECT_EQ(screen->cell_text(23, 4)->byte, 'z');
  EXPECT_FALSE(screen->cell_text(24, 4).has_value());
  EXPECT_FALSE(screen->cell_text(1, 0).has_value());

  const auto damage = screen->take_damage();
  for (int r = 0; r < graphics::kCellRows; ++r)
    for (int c = 0; c < graphics::kTextColumns; ++c) ASSERT_EQ(damage.cells[r][c], r < 25);
}

TEST(PixelScreenTest, DamageNamesTheChangedCells) {
  struct Case {
    const char* name;
    void (*change)(PixelScreen&);
    Box cells;  // columns left..right, cell rows top..bottom
  };
  const Case cases[] = {
      {"one character", [](PixelScreen& s) { s.paint_character(4, 7, 'x', 15); }, {6, 3, 6, 3}},
      {"shortest bar", [](PixelScreen& s) { s.fill_box(85, 49, 86, 90, 3); }, {10, 3, 10, 5}},
      {"bar cut at the edge",
       [](PixelScreen& s) { s.fill_box(85, 294, 900, 335, 3); },
       {10, 18, 79, 20}},
      {"inverted cell", [](PixelScreen& s) { s.invert_cell(23, 1); }, {0, 22, 0, 22}},
      {"clear", [](PixelScreen& s) { s.clear(); }, {0, 0, 79, 29}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    EXPECT_TRUE(screen->take_damage().any);  // a new screen is all damage
    EXPECT_FALSE(screen->take_damage().any);
    c.change(*screen);
    const auto damage = screen->take_damage();
    EXPECT_TRUE(damage.any);
    for (int r = 0; r < graphics::kCellRows; ++r)
      for (int col = 0; col < graphics::kTextColumns; ++col) {
        const bool inside =
            col >= c.cells.left && col <= c.cells.right && r >= c.cells.top && r <= c.cells.bottom;
        ASSERT_EQ(damage.cells[r][col], inside) << r << "," << col;
      }
  }
}

TEST(PixelScreenTest, ClearSetsEveryPixelToZeroAndForgetsTheText) {
  auto screen = std::make_unique<PixelScreen>();
  screen->fill_box(0, 0, 639, 479, 7);
  screen->paint_character(5, 5, 'q', 1);
  screen->clear();
  expect_only_box(*screen, {0, 0, -1, -1}, 0);
  EXPECT_FALSE(screen->cell_text(4, 4).has_value());
}

}  // namespace
