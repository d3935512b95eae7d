// Text renderer: what a frame costs in bytes; an echoed key, a stopwatch tick, a time line, blanks
// already shown.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "terminal/text_renderer.hpp"
#include "text_renderer_rig.hpp"

namespace renderer_test {
namespace {

TEST(TextRenderer, EchoedKeyCostsAFewBytes) {
  Rig rig;
  rig.screen.start_at({5, 1});
  rig.screen.print_text("ok ");
  rig.screen.show_input_cursor(true);
  rig.flush();
  EXPECT_TRUE(rig.emulator.cursor_visible());
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{5, 4}));
  for (const char key : std::string("exit")) {
    rig.screen.put_byte(static_cast<std::uint8_t>(key));
    const std::string out = rig.flush();
    EXPECT_LT(out.size(), 16u) << out;
  }
  // Backspace: back, blank, back.
  rig.screen.cursor_back();
  rig.screen.put_byte(' ');
  rig.screen.cursor_back();
  EXPECT_LT(rig.flush().size(), 16u);
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{5, 7}));
  EXPECT_TRUE(rig.emulator.cursor_visible());
  rig.screen.show_input_cursor(false);
  rig.flush();
  EXPECT_FALSE(rig.emulator.cursor_visible());
}

TEST(TextRenderer, StopwatchTickCostsUnder32Bytes) {
  Rig rig;
  rig.screen.start_at({1, 1});
  rig.screen.clear_screen();
  rig.screen.set_color(11);
  for (int second = 0; second < 40; ++second) {
    rig.screen.print_text(" 0 ");
    rig.screen.print_text(":");
    rig.screen.print_text(" 0 ");
    rig.screen.print_text(":");
    rig.screen.print_text(" " + std::to_string(second) + " ");
    rig.screen.end_line();
    const std::string out = rig.flush();
    if (second > 25) {  // scrolling by now
      EXPECT_LT(out.size(), 32u) << "second " << second;
    }
  }
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{24, 1}));
}

// Going down a cleared screen and then scrolling, a time line costs its text and CR LF.
TEST(TextRenderer, TimeLinesDownTheScreenCostTheirTextAndALineEnd) {
  for (const bool returns : {false, true}) {
    SCOPED_TRACE(returns ? "LF sent as CR LF" : "LF as it is");
    Rig rig;
    rig.terminal.set_line_feed_returns(returns);
    rig.screen.start_at({1, 1});
    rig.screen.clear_screen();
    rig.flush();
    int regions_set = 0;
    for (int second = 0; second < 30; ++second) {
      SCOPED_TRACE("second " + std::to_string(second));
      const std::string text = " 0 : 0 : " + std::to_string(second) + " ";
      rig.screen.print_text(text);
      rig.screen.end_line();
      const std::string out = rig.flush();
      // The line less its trailing blank, and CR LF; the first scroll sets the region, once.
      const bool sets_region = out.rfind("\x1b[1;24r", 0) == 0;
      regions_set += sets_region;
      if (second > 0 && !sets_region) {
        EXPECT_LE(out.size(), text.size() + 1) << out;
      }
      expect_no_raw_controls(out);
      expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
      EXPECT_EQ(rig.emulator.cursor(), rig.screen.cursor());
    }
    EXPECT_EQ(regions_set, 1);
  }
}

TEST(TextRenderer, BlanksOfTheSameBackgroundAreNotRedrawn) {
  Rig rig;
  rig.screen.start_at({1, 1});
  rig.screen.clear_screen();
  rig.flush();
  rig.screen.set_color(14);
  rig.screen.locate(5, 1);
  rig.screen.print_text(std::string(70, ' '));
  rig.screen.locate(1, 1);
  EXPECT_EQ(rig.flush(), "");
}

}  // namespace
}  // namespace renderer_test
