// The sixel view within a terminal's limits: images no larger than the terminal takes, cut into
// cell-aligned pieces, and none that a terminal rounding to whole bands would scroll for.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "graphics/pixel_screen.hpp"
#include "support/sixel_reader.hpp"
#include "support/view_pages.hpp"
#include "terminal/views/cell_pixels.hpp"
#include "terminal/views/sixel_view.hpp"

namespace terminal {
void PrintTo(const CellRect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace terminal

namespace {

using graphics::PixelScreen;
using terminal::CellRect;
using terminal::SixelLimit;
using terminal::SixelView;

// One image of a stream: the cell its cursor was placed at, and the image decoded.
struct Image {
  int row = 1, column = 1;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

Image decode(const std::string& dcs, int row, int column) {
  support::Decoded d = support::decode_sixel(dcs);
  return {row, column, d.width, d.height, std::move(d.pixels)};
}

// The images of a stream, each at the cursor position given before it.
std::vector<Image> images_of(const std::string& out) {
  std::vector<Image> images;
  for (const support::Dcs& dcs : support::sixel_images(out))
    images.push_back(decode(dcs.bytes, dcs.row, dcs.column));
  return images;
}

// A page with something in every part of it: bars across the whole width, text, the bottom.
void draw_page(PixelScreen& screen) {
  for (int k = 0; k < 7; ++k) {
    screen.fill_box(85, 49.0 * k, 85 + 70 * k + 60, 49.0 * k + 41, 9 + k);
    for (int column = 1; column <= 6; ++column)
      screen.paint_character(3 * k + 1, column, static_cast<std::uint8_t>('a' + k + column), 15);
  }
  screen.fill_box(0, 440, 639, 479, 6);
}

TEST(SixelLimits, PiecesStayWithinTheLimitAndTheLastEndsOnWholeBands) {
  struct Case {
    const char* name;
    int cell_width, cell_height;
    SixelLimit limit;
    int terminal_rows;
    CellRect rect;
    std::vector<CellRect> pieces;
  };
  const Case cases[] = {
      {"13x27 cells: 1040 pixels wide is two halves, 24 rows of 27 are whole bands",
       13,
       27,
       {1000, 648},
       25,
       {0, 0, 79, 23},
       {{0, 0, 39, 23}, {40, 0, 79, 23}}},
      {"13x27 cells on 31 rows: 30 rows are 810 pixels, two strips; the lower one ends on bands",
       13,
       27,
       {1000, 648},
       31,
       {0, 0, 79, 29},
       {{0, 0, 39, 5}, {40, 0, 79, 5}, {0, 6, 39, 29}, {40, 6, 79, 29}}},
      {"17-pixel cells: one cell on the last image row takes in five rows above",
       9,
       17,
       {},
       25,
       {3, 23, 3, 23},
       {{3, 18, 3, 23}}},
      {"16-pixel cells: three rows are whole bands",
       8,
       16,
       {},
       25,
       {0, 22, 79, 23},
       {{0, 21, 79, 23}}},
      {"rows already whole bands are sent as they are",
       10,
       20,
       {},
       25,
       {0, 0, 79, 23},
       {{0, 0, 79, 23}}},
      {"above the last image row nothing is added", 9, 17, {}, 25, {5, 3, 10, 4}, {{5, 3, 10, 4}}},
      {"the default limit of 1000 pixels cuts 2400 pixels in three",
       30,
       60,
       {},
       40,
       {0, 0, 79, 1},
       {{0, 0, 26, 1}, {27, 0, 53, 1}, {54, 0, 79, 1}}},
      {"a limit smaller than a cell: no piece", 9, 17, {8, 8}, 25, {0, 0, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SixelView view(c.cell_width, c.cell_height, c.limit);
    view.set_terminal_rows(c.terminal_rows);
    EXPECT_EQ(view.pieces(c.rect), c.pieces);
  }
}

// Every image of a page and of the changes after it is within the limit, on whole cells, and
// ends, rounded up to whole bands, no lower than the last row an image may use; the pieces
// show what one image of the whole would.
TEST(SixelLimits, EveryImageFitsAndNoneReachesBelowTheLastImageRow) {
  struct Case {
    const char* name;
    int cell_width, cell_height;
    SixelLimit limit;
    int terminal_rows;
  };
  const Case cases[] = {
      {"xterm VT340, DejaVu Sans Mono 16", 13, 27, {1000, 648}, 25},
      {"Konsole", 9, 17, {}, 25},
      {"a tall terminal with large cells", 13, 27, {1000, 648}, 40},
      {"a small limit", 10, 20, {300, 200}, 26},
      {"native cells", 8, 16, {}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    draw_page(*screen);
    const int image_rows = std::min(graphics::kCellRows, c.terminal_rows - 1);
    const terminal::CellPixels cells(c.cell_width, c.cell_height);
    // Each update, with one image of the whole screen as it was then.
    std::vector<std::string> updates;
    std::vector<Image> references;
    SixelView view(c.cell_width, c.cell_height, c.limit);
    view.set_terminal_rows(c.terminal_rows);
    const auto step = [&](console::Cursor cursor) {
      std::string whole;
      terminal::encode_sixel(*screen, {0, 0, 79, image_rows - 1}, cells, whole);
      references.push_back(decode(whole, 1, 1));
      updates.push_back(support::update(view, *screen, cursor));
    };
    step({1, 1});
    // Keys typed on the last text row, and a bar grown across the page.
    for (int column = 1; column <= 3; ++column) {
      screen->paint_character(24, column, static_cast<std::uint8_t>('x'), 11);
      step({24, column + 1});
    }
    screen->fill_box(85, 300, 639, 340, 12);
    step({1, 1});

    std::vector<int> covered(static_cast<std::size_t>(80 * image_rows), 0);
    for (std::size_t u = 0; u < updates.size(); ++u) {
      SCOPED_TRACE("update " + std::to_string(u));
      const std::vector<Image> images = images_of(updates[u]);
      const Image& reference = references[u];
      EXPECT_FALSE(images.empty());
      EXPECT_EQ(updates[u].find("?80h"), std::string::npos) << "no display mode";
      for (const Image& image : images) {
        SCOPED_TRACE(std::to_string(image.row) + ";" + std::to_string(image.column));
        EXPECT_LE(image.width, c.limit.width_px);
        EXPECT_LE(image.height, c.limit.height_px);
        ASSERT_EQ(image.width % c.cell_width, 0);
        ASSERT_EQ(image.height % c.cell_height, 0);
        const int top = (image.row - 1) * c.cell_height;
        const int bands_bottom = top + (image.height + 5) / 6 * 6;
        EXPECT_LE(bands_bottom, image_rows * c.cell_height);
        const int left = (image.column - 1) * c.cell_width;
        for (int y = 0; y < image.height; ++y)
          for (int x = 0; x < image.width; ++x)
            ASSERT_EQ(image.pixels[y * image.width + x],
                      reference.pixels[(top + y) * reference.width + left + x])
                << x << "," << y;
        if (u == 0)
          for (int r = image.row - 1; r < image.row - 1 + image.height / c.cell_height; ++r)
            for (int col = image.column - 1; col < image.column - 1 + image.width / c.cell_width;
                 ++col)
              ++covered[static_cast<std::size_t>(r * 80 + col)];
      }
    }
    for (std::size_t i = 0; i < covered.size(); ++i)
      ASSERT_EQ(covered[i], 1) << "cell " << i / 80 << "," << i % 80 << " in one first piece";
  }
}

}  // namespace
