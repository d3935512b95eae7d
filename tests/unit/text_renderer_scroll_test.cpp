// Text renderer: what the terminal had is written over and scrolled with the model, by scroll
// regions or line feeds, with or without background colour erase, and a full redraw.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "terminal/text_renderer.hpp"
#include "text_renderer_rig.hpp"

namespace renderer_test {
namespace {

TEST(TextRenderer, ScrolledInRowsShowTheModelsBackgroundWithOrWithoutBackColourErase) {
  struct Case {
    const char* name;
    bool back_colour_erase;
  };
  for (const Case c : {Case{"bce", true}, Case{"no bce", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.terminal.set_back_colour_erase(c.back_colour_erase);
    rig.screen.start_at({1, 1});
    rig.screen.set_color(14);
    rig.screen.clear_screen();
    for (int line = 0; line < 30; ++line) {  // the timing run's lines, scrolling from row 24 on
      rig.screen.print_text("line " + std::to_string(line));
      rig.screen.end_line();
      rig.terminal.clear_output();
      rig.renderer.flush(rig.screen);
      const std::string out = rig.terminal.output();
      rig.emulator.feed(c.back_colour_erase ? out : without_back_colour_erase(out));
    }
    expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
    int wrong = 0;
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        const VTermColor bg = rig.emulator.cell(row, column).bg;
        wrong += !(VTERM_COLOR_IS_INDEXED(&bg) && !VTERM_COLOR_IS_DEFAULT_BG(&bg) &&
                   bg.indexed.idx == 0);
      }
    }
    EXPECT_EQ(wrong, 0) << "cells showing the terminal's default background";
  }
}

TEST(TextRenderer, WritesOverWhatTheTerminalHadAndScrollsIt) {
  Rig rig;
  // The shell's screen before the program starts: a text on every row, the cursor on row 25.
  std::array<std::string, kRows + 1> before;
  for (int row = 1; row <= kRows; ++row) {
    before[row] =
        "shell line " + std::to_string(row) + std::string(static_cast<std::size_t>(row), '#');
    rig.emulator.feed("\x1b[" + std::to_string(row) + "H" + before[row]);
  }
  const auto had = [&](int row, int column) -> char32_t {
    const std::string& text = before[row];
    return column <= static_cast<int>(text.size()) ? static_cast<char32_t>(text[column - 1]) : U' ';
  };
  rig.screen.start_at({25, 1});
  rig.screen.locate(10, 30);
  rig.screen.print_text(core::cp866("секундомер"));
  rig.screen.locate(12, 5);
  rig.screen.print_text("by the old console");
  rig.screen.locate(24, 1);
  rig.screen.print_text("press");
  rig.screen.end_line();  // on row 24: everything on rows 1-24 moves up one row
  const std::string out = rig.flush();

  // Rows 1-23 show what was one row lower; row 24 is the program's blank row; 25 is untouched.
  expect_shows_model(rig.emulator, rig.screen, [&](int row, int column) {
    return row == kRows ? had(kRows, column) : had(row + 1, column);
  });
  EXPECT_EQ(rig.emulator.cell(24, 1).bg.indexed.idx, 0);  // the scrolled-in row has background 0
  EXPECT_NE(out.find(utf8(U"секундомер")), std::string::npos);
  expect_no_raw_controls(out);
  EXPECT_EQ(rig.emulator.cursor(), (console::Cursor{24, 1}));
  EXPECT_FALSE(rig.emulator.cursor_visible());

  EXPECT_EQ(rig.flush(), "") << "nothing changed, nothing sent";
}

// From the region's bottom row the renderer scrolls with line feeds, writing each row that comes
// up before it is fed up; the terminal must end exactly as the model, with what the shell had
// moved along, on a tty that sends LF as it is and on one that makes it CR LF.
TEST(TextRenderer, ScrollsByLineFeedsFromTheBottomRow) {
  struct Case {
    const char* name;
    int lines;  // printed between two flushes
    std::string text;
    std::size_t byte_limit;  // of one flush; 0: not limited
  };
  const Case cases[] = {
      {"a time line a tick", 1, " 0 : 0 : 5 ", 16},
      {"three lines at once", 3, "line", 0},
      {"a line to the last column", 1, std::string(80, 'w'), 0},
      {"a symbol of doubtful width last", 1, "end\x01", 0},
      {"more lines than the window", 30, "many", 0},
  };
  for (const bool returns : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (returns ? ", LF sent as CR LF" : ", LF as it is"));
      Rig rig;
      rig.terminal.set_line_feed_returns(returns);
      std::array<std::string, kRows + 1> before;
      for (int row = 1; row <= kRows; ++row) {
        before[row] =
            "shell " + std::to_string(row) + std::string(static_cast<std::size_t>(row), '%');
        rig.emulator.feed("\x1b[" + std::to_string(row) + "H" + before[row]);
      }
      rig.screen.start_at({24, 1});
      rig.screen.set_color(11);
      int scrolled = 0;
      for (int flush = 0; flush < 3; ++flush) {
        for (int line = 0; line < c.lines; ++line) {
          rig.screen.print_text(c.text);
          if (c.text.size() < 80) rig.screen.end_line();
          ++scrolled;
        }
        const std::string out = rig.flush();
        expect_no_raw_controls(out);
        if (flush > 0 && c.byte_limit > 0) {
          EXPECT_LE(out.size(), c.byte_limit) << out;
        }
      }
      expect_shows_model(rig.emulator, rig.screen, [&](int row, int column) -> char32_t {
        const int from = row == kRows ? kRows : row + scrolled;
        if (from > kRows - 1 && row != kRows) return U' ';
        const std::string& text = before[from];
        return column <= static_cast<int>(text.size()) ? static_cast<char32_t>(text[column - 1])
                                                       : U' ';
      });
      EXPECT_EQ(rig.emulator.cursor(), rig.screen.cursor());
      EXPECT_EQ(rig.emulator.cell(24, 1).bg.indexed.idx, 0);
      EXPECT_EQ(rig.flush(), "");
    }
  }
}

TEST(TextRenderer, FullRedrawClearsAndDrawsOnlyWrittenCells) {
  Rig rig;
  for (int row = 1; row <= kRows; ++row) rig.emulator.feed("\x1b[" + std::to_string(row) + "Hxxxx");
  rig.screen.start_at({3, 1});
  rig.screen.print_text("kept");
  rig.flush();
  rig.renderer.redraw_all();
  const std::string out = rig.flush();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  expect_shows_model(rig.emulator, rig.screen, [](int, int) { return U' '; });
}

}  // namespace
}  // namespace renderer_test
