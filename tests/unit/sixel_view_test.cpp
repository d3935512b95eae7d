// The sixel view: its images, decoded and pasted where the terminal puts them, give the screen.
#include "terminal/views/sixel_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graphics/fitted_font.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/sixel_reader.hpp"
#include "support/view_pages.hpp"
#include "terminal/escapes.hpp"

namespace {

using graphics::kHeight;
using graphics::kWidth;
using graphics::PixelScreen;
using support::decode_sixel;
using support::Decoded;
using support::draw_record;
using support::expected_pixel;
using support::kRecords;
using support::print_at;
using support::sixel_images;
using support::SixelCanvas;
using support::update;

// The strictest comparison in these tests: with no scaling involved, each decoded pixel must equal
// the screen's own. The page has records, a filled area below the text and an inverted cell, so
// all three must survive encoding.
TEST(SixelViewTest, FirstImageDecodesToTheScreenExactly) {
  auto screen = std::make_unique<PixelScreen>();
  for (int k = 0; k < 7; ++k)
    draw_record(*screen, k, kRecords[k], static_cast<std::uint8_t>(k + 9));
  screen->fill_box(0, 440, 639, 479, 6);  // something below the text band as well
  screen->invert_cell(22, 1);
  // A cell size of 0 by 0 means it is unknown. The view then sends the picture at its own 640x480
  // and brackets it with display mode.
  terminal::SixelView view(0, 0, {});
  const std::string out = update(view, *screen, {22, 1});
  const auto images = sixel_images(out);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].row, 1);
  EXPECT_EQ(images[0].column, 1);
  const Decoded d = decode_sixel(images[0].bytes);
  // Both sizes are asserted before the loops, since the index y * kWidth + x is right only for an
  // image of exactly this width.
  ASSERT_EQ(d.width, 640);
  ASSERT_EQ(d.height, 480);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(d.pixels[y * kWidth + x], screen->row(y)[x]) << x << "," << y;
  // Display mode around the whole image, and the cursor put back after it.
  EXPECT_NE(out.find("\x1b[?80h\x1b[1;1H\x1bP"), std::string::npos);
  // The 15 bytes are the string terminator (2), the end of display mode (6) and the cursor
  // position (7). The order matters: the cursor is placed once the image and its mode are
  // finished.
  EXPECT_EQ(out.substr(out.size() - 15), "\x1b\\\x1b[?80l\x1b[22;1H");
}

// The canvas plays the terminal and keeps its pixels from one update to the next. A changed cell
// that the view fails to send therefore stays stale on it, and expect_shows() finds the
// difference.
TEST(SixelViewTest, ChangedRectanglesKeepTheTerminalEqualToTheScreen) {
  struct Case {
    const char* name;
    int cell_width, cell_height;
  };
  // The sizes cover scale 1, an enlargement by 1.25, one that differs by axis (9/8 across, 17/16
  // down) and a reduction to 0.75.
  const Case cases[] = {{"native cells", 8, 16},
                        {"larger cells", 10, 20},
                        {"odd cells", 9, 17},
                        {"smaller cells", 6, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    terminal::SixelView view(c.cell_width, c.cell_height, {});
    SixelCanvas canvas(c.cell_width, c.cell_height);
    // The first update paints the whole screen; only after it can the rectangles of the later ones
    // give a complete picture.
    canvas.feed(update(view, *screen));
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(k);
      draw_record(*screen, k, kRecords[k], 11);
      const std::string out = update(view, *screen, {3 * k + 4, 1});
      EXPECT_EQ(out.find("?80h"), std::string::npos) << "only rectangles after the first image";
      canvas.feed(out);
      canvas.expect_shows(*screen);
    }
    // A scroll changes cells that no drawing call touched, so the view has to learn of them as
    // well.
    screen->scroll_text_band();
    screen->invert_cell(24, 1);
    canvas.feed(update(view, *screen, {24, 1}));
    canvas.expect_shows(*screen);
  }
}

// A terminal scrolls for an image in scrolling mode that reaches its last row (xterm does even
// when the image fits exactly), so on a terminal of 25 or 26 rows every image must end above the
// last row, the last row is set by text, and the cursor is placed after every update.
TEST(SixelViewTest, NoImageReachesTheTerminalsLastRow) {
  struct Case {
    const char* name;
    int cell_width, cell_height, terminal_rows;
  };
  // The screen is 480 / 16 = 30 cell rows high, more than any of these terminals has, so an image
  // of the whole screen would run past the bottom in each case.
  const Case cases[] = {{"10x20 cells, 25 rows", 10, 20, 25},
                        {"8x16 cells, 25 rows", 8, 16, 25},
                        {"9x17 cells, 26 rows", 9, 17, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    terminal::SixelView view(c.cell_width, c.cell_height, {});
    view.set_terminal_rows(c.terminal_rows);
    // Each update is kept with the cursor it was asked for, since the checks below need both.
    std::vector<std::pair<std::string, console::Cursor>> updates;
    const auto step = [&](console::Cursor cursor) {
      updates.push_back({update(view, *screen, cursor), cursor});
    };
    step({1, 1});
    for (int k = 0; k < 7; ++k) {
      draw_record(*screen, k, kRecords[k], 11);
      step({3 * k + 4, 1});
    }
    // The page prompt's "error" scrolls the band twice; then keys are typed on row 24.
    screen->scroll_text_band();
    screen->scroll_text_band();
    step({24, 1});
    for (int col = 1; col <= 3; ++col) {
      screen->paint_character(24, col, static_cast<std::uint8_t>('a' + col - 1), 11);
      screen->invert_cell(24, col + 1);
      step({24, col + 1});
    }
    for (const auto& [out, cursor] : updates) {
      SCOPED_TRACE(out.size());
      EXPECT_EQ(out.find("?80h"), std::string::npos) << "the cell size is known: no display mode";
      const auto images = sixel_images(out);
      EXPECT_FALSE(images.empty());
      for (const auto& image : images) {
        // Rounded up, because a partly covered row counts as reached: in 17-pixel cells an image
        // 35 pixels high takes (35 + 16) / 17 = 3 rows. Placed at row 22 it would end on row 22 +
        // 3 - 1 = 24, which is allowed on 25 rows.
        const int rows = (decode_sixel(image.bytes).height + c.cell_height - 1) / c.cell_height;
        EXPECT_LT(image.row + rows - 1, c.terminal_rows) << "image at row " << image.row;
      }
      const std::string place =
          "\x1b[" + std::to_string(cursor.row) + ";" + std::to_string(cursor.column) + "H";
      // Guards the subtraction below: with an output shorter than the position, the unsigned
      // difference would wrap and substr() would throw.
      ASSERT_GE(out.size(), place.size());
      EXPECT_EQ(out.substr(out.size() - place.size()), place) << "cursor placed last";
    }
    // The first update sets the last row as black blanks.
    const std::string last_row =
        "\x1b[0;40m\x1b[" + std::to_string(c.terminal_rows) + ";1H" + std::string(80, ' ');
    EXPECT_NE(updates[0].first.find(last_row), std::string::npos);
  }
}

// Without a cell size the view cannot tell where on the terminal a rectangle would start, so even
// one record costs a full image. The canvas still needs a cell size of its own; at 8x16 the
// 640x480 picture covers 80 by 30 cells.
TEST(SixelViewTest, WithoutTheCellSizeEveryChangeSendsTheWholeImage) {
  auto screen = std::make_unique<PixelScreen>();
  terminal::SixelView view(0, 0, {});
  SixelCanvas canvas(8, 16);
  canvas.feed(update(view, *screen));
  draw_record(*screen, 0, kRecords[0], 12);
  const std::string out = update(view, *screen);
  const auto images = sixel_images(out);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(decode_sixel(images[0].bytes).height, 480);
  canvas.feed(out);
  canvas.expect_shows(*screen);
  // The update before this one has used up the damage, so calling again without drawing must give
  // an empty string.
  EXPECT_EQ(update(view, *screen), "") << "nothing changed, nothing sent";
}

// With cells smaller than the screen's 8x16 the text keeps every stroke (scaled by the nearest
// pixel, "olga" read "ulya" in 6x13 cells), while bars keep their scaled geometry.
TEST(SixelViewTest, TextInSmallCellsKeepsEveryStroke) {
  struct Case {
    int cell_width, cell_height;
  };
  const Case cases[] = {{6, 12}, {6, 13}, {7, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height));
    auto screen = std::make_unique<PixelScreen>();
    terminal::SixelView view(c.cell_width, c.cell_height, {});
    SixelCanvas canvas(c.cell_width, c.cell_height);
    canvas.feed(update(view, *screen));
    draw_record(*screen, 0, kRecords[1], 14);  // olga, and a bar over part of the text band
    // The text takes columns 1 to 11, so the inverted cell at column 12 is the input cursor's
    // place right after it.
    print_at(*screen, 4, "ulya vyiti?", 14);
    screen->invert_cell(4, 12);
    canvas.feed(update(view, *screen, {4, 12}));
    canvas.expect_shows(*screen);
    EXPECT_NE(canvas.cell(1, 1), canvas.cell(4, 1)) << "o and u";
    // In "ulya vyiti?" the second y is at column 7 and the t at column 9. The cells of row 1 and
    // row 4 at column 1 hold the o and the u in the same way.
    EXPECT_NE(canvas.cell(4, 7), canvas.cell(4, 9)) << "y and t";
  }
}

// Two demands pull against each other: no damaged cell may be missed, and the number of rectangles
// must stay small. Covering undamaged cells as well is allowed.
TEST(SixelViewTest, DamageRectanglesCoverEveryDamagedCell) {
  struct Case {
    const char* name;
    // Counted from 0, as in the damage table and CellRect, unlike the cursor positions and text
    // rows elsewhere, which start at 1.
    std::vector<std::pair<int, int>> cells;  // row, column
    std::size_t max_rectangles;
  };
  Case all{"everything", {}, 1};
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 80; ++c) all.cells.push_back({r, c});
  // The record's seven cells lie scattered over rows 3 to 5 and columns 0 to 10, and one rectangle
  // has to take them all in, gaps included. For the far pair a common rectangle would span 21 by
  // 71 cells, so two are permitted.
  const Case cases[] = {
      {"one cell", {{5, 5}}, 1},
      {"two far apart", {{0, 0}, {20, 70}}, 2},
      {"a record: text and bar", {{3, 0}, {3, 1}, {3, 2}, {3, 10}, {4, 10}, {4, 0}, {5, 10}}, 1},
      all,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics::PixelScreen::Damage damage;
    // The table is filled by hand instead of by drawing, so the summary flag has to be set along
    // with the cells.
    damage.any = true;
    for (const auto& [r, col] : c.cells) damage.cells[r][col] = true;
    const auto rects = terminal::damage_rectangles(damage);
    EXPECT_LE(rects.size(), c.max_rectangles);
    EXPECT_GE(rects.size(), 1u);
    for (const auto& cell : c.cells) {
      // The names serve the failure message. The lambda below reads cell instead, because
      // capturing structured bindings is not possible before C++20.
      const auto [r, col] = cell;
      const bool covered =
          std::any_of(rects.begin(), rects.end(), [&](const terminal::CellRect& x) {
            // All four edges belong to the rectangle, so a single cell has left equal to right and
            // top equal to bottom.
            return cell.second >= x.left && cell.second <= x.right && cell.first >= x.top &&
                   cell.first <= x.bottom;
          });
      EXPECT_TRUE(covered) << r << "," << col;
    }
  }
  EXPECT_TRUE(terminal::damage_rectangles(graphics::PixelScreen::Damage{}).empty());
}

TEST(SixelViewTest, LeaveErasesTheImageAndRestoresTheModes) {
  auto screen = std::make_unique<PixelScreen>();
  terminal::SixelView view(8, 16, {});
  // Sends the first image and uses up its damage; otherwise the empty update expected below would
  // not show anything about leave().
  update(view, *screen);
  std::string out;
  view.leave(out);
  // The attributes are reset before the erase because many terminals fill erased cells with the
  // current background colour.
  EXPECT_EQ(out, "\x1b[0m\x1b[1;1H\x1b[2J\x1b[?8452l");
  // leave() only writes the bytes for the way out and does not alter what the view believes is on
  // the terminal. A caller can therefore ask for them in advance and keep updating.
  EXPECT_EQ(update(view, *screen), "") << "learning the way out changes nothing shown";
  // Makes the view forget what the terminal shows, so the next update sends everything although
  // nothing was drawn.
  view.invalidate();
  const auto again = sixel_images(update(view, *screen));
  ASSERT_EQ(again.size(), 1u) << "whole image again";
  EXPECT_EQ(again[0].row, 1);
  EXPECT_EQ(again[0].column, 1);
}

}  // namespace
