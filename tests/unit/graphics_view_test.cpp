// Choosing the view for a terminal, and what every view keeps to: no raw byte of data, sizes.
#include "terminal/views/graphics_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "core/cp866.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/cell_screen.hpp"
#include "support/view_pages.hpp"
#include "terminal/views/cell_view.hpp"
#include "terminal/views/kitty_view.hpp"
#include "terminal/views/sixel_view.hpp"

namespace {

using graphics::PixelScreen;
using support::CellTerminal;
using support::draw_record;
using support::expect_no_raw_control_bytes;
using support::kRecords;
using support::Record;
using support::update;

// Log text can hold any byte; the view shows each as its character, never as the raw byte.
TEST(GraphicsViewsTest, NoByteOfCellTextReachesTheTerminalRaw) {
  auto screen = std::make_unique<PixelScreen>();
  for (int b = 0; b < 256; ++b)
    screen->paint_character(1 + b / 80, 1 + b % 80, static_cast<std::uint8_t>(b), 15);
  {
    terminal::CellView view(true);
    const std::string out = update(view, *screen);
    expect_no_raw_control_bytes(out);
    CellTerminal terminal;
    terminal.feed(out);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const char32_t expected = core::kCp866ToUnicode[b];
      EXPECT_EQ(terminal.cell(1 + b / 80, 1 + b % 80).character, expected);
    }
  }
  for (const bool sixel : {true, false}) {
    SCOPED_TRACE(sixel ? "sixel" : "kitty");
    terminal::Capabilities capabilities;
    capabilities.sixel = sixel;
    capabilities.kitty = !sixel;
    auto view = terminal::make_graphics_view(capabilities);
    std::string out = update(*view, *screen);
    screen->paint_character(5, 5, 27, 4);
    out += update(*view, *screen);
    view->leave(out);
    expect_no_raw_control_bytes(out);
    for (const char c : out)
      ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "pixel views send ASCII only";
  }
}

TEST(GraphicsViewsTest, ViewFollowsTheCapabilities) {
  struct Case {
    bool sixel, kitty;
    const char* expected;
  };
  const Case cases[] = {{true, true, "sixel"},
                        {true, false, "sixel"},
                        {false, true, "kitty"},
                        {false, false, "cells"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    terminal::Capabilities capabilities;
    capabilities.sixel = c.sixel;
    capabilities.kitty = c.kitty;
    const auto view = terminal::make_graphics_view(capabilities);
    const char* kind = dynamic_cast<terminal::SixelView*>(view.get())   ? "sixel"
                       : dynamic_cast<terminal::KittyView*>(view.get()) ? "kitty"
                       : dynamic_cast<terminal::CellView*>(view.get())  ? "cells"
                                                                        : "?";
    EXPECT_STREQ(kind, c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Sizes: the full worked-example page and one added record with the longest bar.

TEST(GraphicsViewsTest, PageAndAddedRecordStayWithinTheirSizes) {
  struct Case {
    const char* name;
    terminal::Capabilities capabilities;
    std::size_t page_limit, record_limit;  // 0: no limit, measured only
  };
  terminal::Capabilities sixel;
  sixel.sixel = true;
  sixel.cell_width_px = 8;
  sixel.cell_height_px = 16;
  terminal::Capabilities small_sixel = sixel;  // xterm's default font
  small_sixel.cell_width_px = 6;
  small_sixel.cell_height_px = 13;
  terminal::Capabilities kitty;
  kitty.kitty = true;
  const Case cases[] = {{"sixel", sixel, 6 * 1024, 2 * 1024},
                        {"sixel in 6x13 cells", small_sixel, 6 * 1024, 2 * 1024},
                        {"cells", terminal::Capabilities{}, 0, 1024},
                        {"kitty", kitty, 0, 2 * 1024}};
  const Record longest{"aleksandr", "08.02.2006", "99:59:59", 359999};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_unique<PixelScreen>();
    auto view = terminal::make_graphics_view(c.capabilities);
    const std::size_t empty = update(*view, *screen).size();

    auto page = std::make_unique<PixelScreen>();
    for (int k = 0; k < 7; ++k) draw_record(*page, k, kRecords[k], 10);
    auto page_view = terminal::make_graphics_view(c.capabilities);
    const std::size_t full_page = update(*page_view, *page, {22, 1}).size();

    for (int k = 0; k < 6; ++k) draw_record(*screen, k, kRecords[k], 10);
    const std::size_t six_records = update(*view, *screen, {19, 1}).size();
    draw_record(*screen, 6, longest, 10);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t added = update(*view, *screen, {22, 1}).size();
    const auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::cout << "[ sizes    ] " << c.name << ": empty screen " << empty << " B, full page "
              << full_page << " B, six records added at once " << six_records
              << " B, one record with the longest bar " << added << " B (built in " << took.count()
              << " ms)\n";
    if (c.page_limit) {
      EXPECT_LT(full_page, c.page_limit);
    }
    if (c.record_limit) {
      EXPECT_LT(added, c.record_limit);
    }
  }
}

}  // namespace
