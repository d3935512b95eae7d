// A new cell size while the graphics view shows (a font change): the view is drawn anew for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/terminal_rig.hpp"
#include "support/terminal_console_access.hpp"

namespace {

using platform::Key;

using Rig = fakes::TerminalRig;

// The width and height in the raster attributes of every sixel image of a stream.
std::vector<std::pair<int, int>> image_sizes(const std::string& out) {
  // Each hit of the DCS opener starts one search for the raster attributes behind it. Stepping on
  // by two bytes moves past that opener, so a string without them is skipped and the loop still
  // advances.
  std::vector<std::pair<int, int>> sizes;
  for (std::size_t at = out.find("\x1bP"); at != std::string::npos;
       at = out.find("\x1bP", at + 2)) {
    const std::size_t raster = out.find("q\"1;1;", at);
    if (raster == std::string::npos) continue;
    // The marker is six bytes long, so the pointer lands on the width's first digit. The first
    // strtol stops at the semicolon, and the height is read one byte after it.
    const char* p = out.c_str() + raster + 6;
    char* end = nullptr;
    const int width = static_cast<int>(std::strtol(p, &end, 10));
    const int height = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    sizes.emplace_back(width, height);
  }
  return sizes;
}

TEST(CellSizeChange, TheViewIsDrawnAnewAtTheNewCellSize) {
  struct Case {
    const char* name;
    std::string answers;            // at start-up
    platform::TerminalSize before;  // the window at start-up
    platform::TerminalSize after;   // after the resize signal: the same rows and columns
    std::string answers_after;      // to the cell-size query asked again
    // True when the resize must send the cell-size query again, which happens here only if the
    // terminal answered it at start-up.
    bool asked_again;
    // The answer gives the height first: 6;27;13 means cells 13 wide and 27 high. Without an
    // answer the window decides: 800 / 80 = 10 and 500 / 25 = 20. In the third case the window
    // would also give 10 by 20, yet the earlier answer of 8 by 16 stays.
    int cell_width, cell_height;  // after the change
  };
  const Case cases[] = {
      {"the terminal answers the cell-size query",
       "\x1b[1;1R\x1b[6;16;8t\x1b[?62;4c",
       {80, 25, 640, 400},
       {80, 25, 1040, 675},
       "\x1b[6;27;13t\x1b[?62;4c",
       true,
       13,
       27},
      {"only the window's pixels tell it",
       "\x1b[1;1R\x1b[?62;4c",
       {80, 25, 640, 400},
       {80, 25, 800, 500},
       "",
       false,
       10,
       20},
      {"a terminal told its cell size by an answer keeps it when silent",
       "\x1b[1;1R\x1b[6;16;8t\x1b[?62;4c",
       {80, 25, 640, 400},
       {80, 25, 800, 500},
       "",
       true,
       8,
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.terminal.set_size(c.before);
    rig.terminal.add_input(c.answers);
    rig.device.start();
    rig.screen.enter_graphics_mode();
    rig.pixels.clear();
    rig.pixels.fill_box(0, 0, 100, 50, 4);
    rig.device.present();
    const std::vector<std::pair<int, int>> first = image_sizes(rig.terminal.output());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].first, 640);

    // Dropping the first drawing makes every later search see only what the resize caused.
    rig.terminal.clear_output();
    rig.terminal.set_size(c.after);
    rig.terminal.add_events({.resized = true});
    rig.terminal.add_input(c.answers_after);
    // With no answer to read, the pause stands for the terminal's silence before the key arrives.
    if (c.answers_after.empty()) rig.terminal.add_pause();
    // The key comes last, so next_key has the resize and any answer ahead of it when it returns.
    rig.terminal.add_input("k");
    EXPECT_EQ(rig.device.next_key(), (Key{Key::Kind::kCharacter, 'k'}));
    const std::string& out = rig.terminal.output();
    EXPECT_EQ(out.find("\x1b[16t") != std::string::npos, c.asked_again);
    EXPECT_EQ(support::capabilities_of(rig.device).cell_width_px, c.cell_width);
    EXPECT_EQ(support::capabilities_of(rig.device).cell_height_px, c.cell_height);
    const std::vector<std::pair<int, int>> sizes = image_sizes(out);
    ASSERT_FALSE(sizes.empty()) << "the view is drawn again";
    // A view may be sent as several images side by side. Widths are summed over those as high as
    // the first one, and the sum must come to one screen width, such as 80 * 13 = 1040.
    int width = 0;
    for (const auto& [w, h] : sizes) {
      EXPECT_EQ(w % c.cell_width, 0);
      EXPECT_EQ(h % c.cell_height, 0);
      if (h == sizes[0].second) width += w;
    }
    EXPECT_EQ(width, 80 * c.cell_width) << "the whole width at the new size";
    // In the case that keeps cells 8 wide the size has not changed, so no clearing is demanded
    // there.
    if (c.cell_width != 8) {
      const std::size_t clear = out.find("\x1b[2J");
      ASSERT_NE(clear, std::string::npos) << "the old images are removed first";
      EXPECT_LT(clear, out.find("\x1bP"));
    }
  }
}

// An answer to the cell-size query that comes in later while the view shows is a change too.
TEST(CellSizeChange, ALateAnswerRedrawsTheView) {
  Rig rig;
  rig.terminal.set_size({80, 25, 640, 400});
  rig.terminal.add_input("\x1b[1;1R\x1b[6;16;8t\x1b[?62;4c");
  rig.device.start();
  rig.screen.enter_graphics_mode();
  rig.pixels.clear();
  rig.device.present();
  rig.terminal.clear_output();
  // No resize event is queued here: the answer alone, 20 high and 10 wide, must trigger the
  // redraw, whose first image is then 80 * 10 = 800 pixels wide.
  rig.terminal.add_input("\x1b[6;20;10t");
  rig.terminal.add_input("k");
  EXPECT_EQ(rig.device.next_key(), (Key{Key::Kind::kCharacter, 'k'}));
  EXPECT_EQ(support::capabilities_of(rig.device).cell_width_px, 10);
  const std::vector<std::pair<int, int>> sizes = image_sizes(rig.terminal.output());
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes[0].first, 800);
}

}  // namespace
