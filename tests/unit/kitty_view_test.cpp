// The kitty view: its transmissions, decoded and placed where the terminal puts them, give the
// screen.
#include "terminal/views/kitty_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graphics/pixel_screen.hpp"
#include "support/kitty_reader.hpp"
#include "support/view_pages.hpp"
#include "terminal/views/palette.hpp"

namespace {

using graphics::kHeight;
using graphics::kWidth;
using graphics::PixelScreen;
using support::draw_record;
using support::expect_rgb_shows;
using support::expected_pixel;
using support::kitty_images;
using support::KittyCanvas;
using support::kRecords;
using support::print_at;
using support::update;

TEST(KittyViewTest, TransmitsTheScreenCompressedAndPlacesChangesOverIt) {
  auto screen = std::make_unique<PixelScreen>();
  draw_record(*screen, 0, kRecords[0], 13);
  terminal::KittyView view(0, 0);
  KittyCanvas canvas;
  const std::string first = update(view, *screen, {4, 1});
  auto images = kitty_images(first);
  ASSERT_EQ(images.size(), 1u);
  for (const char* key : {"a=T", "f=100", "c=80", "r=30", "C=1", "q=2"})
    EXPECT_NE(images[0].keys.find(key), std::string::npos) << key;
  for (const char* key : {"o", "s", "v"})
    EXPECT_EQ(images[0].key(key), -1) << key << ": the PNG is compressed and gives its size";
  EXPECT_EQ(images[0].width, 640);
  EXPECT_EQ(images[0].height, 480);
  expect_rgb_shows(images[0].rgb, *screen);
  EXPECT_EQ(first.substr(0, 14), "\x1b[?25l\x1b[1;1H\x1b_");
  EXPECT_EQ(first.substr(first.size() - 6), "\x1b[4;1H");
  canvas.feed(first);

  EXPECT_EQ(update(view, *screen, {4, 1}), "");
  // Each change: one image of the changed cells only, above the ones before it.
  const std::uint32_t base = terminal::KittyView::kImageId;
  for (int k = 1; k <= terminal::KittyView::kMaxPatches; ++k) {
    SCOPED_TRACE("change " + std::to_string(k));
    draw_record(*screen, k % 7, kRecords[(k + 3) % 7], static_cast<std::uint8_t>(9 + k % 6));
    const std::string out = update(view, *screen, {7, 1});
    images = kitty_images(out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].key("i"), static_cast<int>(base) + k);
    EXPECT_EQ(images[0].key("z"), k);
    EXPECT_LT(images[0].rgb.size(), 640u * 480 * 3 / 4);
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[7;1H");
    canvas.feed(out);
    expect_rgb_shows(canvas.rgb(), *screen);
  }
  // One more: the whole image again, and the patches deleted.
  print_at(*screen, 2, "all anew", 14);
  std::vector<int> deleted;
  const std::string again = update(view, *screen, {7, 1});
  images = kitty_images(again, &deleted);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].key("i"), static_cast<int>(base));
  expect_rgb_shows(images[0].rgb, *screen);
  EXPECT_EQ(deleted.size(), static_cast<std::size_t>(terminal::KittyView::kMaxPatches));
  canvas.feed(again);
  EXPECT_EQ(canvas.images(), 1u);

  // A change of most of the screen is the whole image too.
  screen->fill_box(0, 0, 639, 300, 3);
  images = kitty_images(update(view, *screen, {7, 1}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].key("i"), static_cast<int>(base));
  expect_rgb_shows(images[0].rgb, *screen);

  // So is a change that starts below the rows every terminal has (no cell to place it at).
  screen->fill_box(0, 440, 639, 479, 6);
  images = kitty_images(update(view, *screen, {7, 1}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].key("i"), static_cast<int>(base));
  expect_rgb_shows(images[0].rgb, *screen);

  std::string out;
  view.leave(out);
  EXPECT_EQ(update(view, *screen, {7, 1}), "");
  EXPECT_EQ(out, "\x1b_Ga=d,d=I,i=" + std::to_string(base) + ",q=2\x1b\\\x1b[0m\x1b[1;1H\x1b[2J");

  // Leaving with a patch shown removes it too.
  print_at(*screen, 3, "patch", 12);
  update(view, *screen, {7, 1});
  out.clear();
  view.leave(out);
  EXPECT_NE(out.find("a=d,d=I,i=" + std::to_string(base + 1) + ","), std::string::npos) << out;
}

// Smaller cells than the screen's get an image drawn at the terminal's size, with the text
// fitted to the cells; at other sizes the terminal scales the screen's own pixels.
TEST(KittyViewTest, SmallCellsGetAnImageOfTheirOwnSize) {
  struct Case {
    int cell_width, cell_height;
    int image_width, image_height;
  };
  const Case cases[] = {{6, 13, 480, 390}, {7, 14, 560, 420}, {0, 0, 640, 480}, {10, 20, 640, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height));
    auto screen = std::make_unique<PixelScreen>();
    draw_record(*screen, 1, kRecords[1], 13);
    screen->invert_cell(7, 1);
    terminal::KittyView view(c.cell_width, c.cell_height);
    const auto images = kitty_images(update(view, *screen, {7, 1}));
    ASSERT_EQ(images.size(), 1u);
    const auto& keys = images[0].keys;
    EXPECT_EQ(images[0].width, c.image_width) << keys;
    EXPECT_EQ(images[0].height, c.image_height) << keys;
    ASSERT_EQ(images[0].rgb.size(), static_cast<std::size_t>(c.image_width) * c.image_height * 3);
    EXPECT_NE(keys.find("c=80,r=30"), std::string::npos) << "the same 80 by 30 cells";
    const support::CellFont font(c.image_width / 80, c.image_height / 30);
    int wrong = 0;
    for (int y = 0; y < c.image_height; ++y)
      for (int x = 0; x < c.image_width; ++x) {
        const auto& rgb = terminal::kPcPalette[expected_pixel(*screen, font, x, y)];
        const std::uint8_t* got = &images[0].rgb[3 * (y * c.image_width + x)];
        if ((got[0] != rgb.r || got[1] != rgb.g || got[2] != rgb.b) && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Patches drawn at the terminal's cell size land on the whole image where its cells are: a
// width of an odd number of pixels leaves the last byte of each scanline half used.
TEST(KittyViewTest, PatchesInSmallCellsShowTheScreen) {
  struct Case {
    int cell_width, cell_height;
  };
  const Case cases[] = {{7, 14}, {5, 11}, {6, 13}, {8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height));
    auto screen = std::make_unique<PixelScreen>();
    draw_record(*screen, 0, kRecords[0], 13);
    terminal::KittyView view(c.cell_width, c.cell_height);
    KittyCanvas canvas(c.cell_width, c.cell_height);
    canvas.feed(update(view, *screen, {7, 1}));
    // One cell, three cells, a record's cells, and an inverted cell at the right edge.
    const auto changes = std::to_array<void (*)(PixelScreen&)>({
        [](PixelScreen& s) { print_at(s, 12, "x", 14); },
        [](PixelScreen& s) { print_at(s, 13, "abc", 10); },
        [](PixelScreen& s) { draw_record(s, 3, kRecords[4], 12); },
        [](PixelScreen& s) { s.invert_cell(20, 80); },
    });
    const support::CellFont font(c.cell_width, c.cell_height);
    int patches = 0;
    for (const auto& change : changes) {
      change(*screen);
      const std::string out = update(view, *screen, {7, 1});
      const auto images = kitty_images(out);
      ASSERT_EQ(images.size(), 1u);
      patches += images[0].key("i") != static_cast<int>(terminal::KittyView::kImageId);
      canvas.feed(out);
      const auto rgb = canvas.rgb();
      int wrong = 0;
      for (int y = 0; y < 30 * c.cell_height; ++y)
        for (int x = 0; x < 80 * c.cell_width; ++x) {
          const auto& want = terminal::kPcPalette[expected_pixel(*screen, font, x, y)];
          const std::uint8_t* got = &rgb[3 * (static_cast<std::size_t>(y) * 80 * c.cell_width + x)];
          if ((got[0] != want.r || got[1] != want.g || got[2] != want.b) && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y;
        }
      EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(patches, 4) << "every change a patch";
  }
}

}  // namespace
