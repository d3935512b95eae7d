// Text renderer: a terminal too small for the screen gets a notice fitted to its width, then the
// screen once it is large enough.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/text_renderer.hpp"
#include "text_renderer_rig.hpp"

namespace renderer_test {
namespace {

// One renderer is taken through three flushes, each judged by the bytes it sends and by an
// emulator fed with them. At 60x20 it sends the notice and none of the screen, an unchanged second
// flush sends nothing, and at 100x30 it must wipe the notice and draw the screen it had held back.
TEST(TextRenderer, TooSmallTerminalGetsAMessageThenTheScreen) {
  Model model;
  fakes::FakeTerminal terminal;
  fakes::FakeEncoding encoding;
  terminal::TextRenderer renderer(terminal, encoding);
  model.screen.start_at({1, 1});
  model.screen.print_text("hello");

  terminal.set_size({60, 20});
  renderer.flush(model.screen);
  const std::string message = "программе нужен терминал не меньше 80x25, а этот 60x20.";
  EXPECT_NE(terminal.output().find(message), std::string::npos);
  EXPECT_EQ(terminal.output().find("hello"), std::string::npos);
  Emulator emulator(20, 60);
  emulator.feed(terminal.output());
  EXPECT_EQ(emulator.character(1, 1), U'п');
  // The notice has 55 characters, so its full stop lands in column 55 of the 60.
  EXPECT_EQ(emulator.character(1, 55), U'.');  // the whole notice on the one row it fits
  EXPECT_EQ(emulator.character(2, 1), U' ');

  terminal.clear_output();
  renderer.flush(model.screen);
  EXPECT_EQ(terminal.output(), "") << "the same message is not sent again";

  model.screen.end_line();
  terminal.set_size({100, 30});
  // The emulator keeps the old notice on row 1 when it grows, so the next flush has something to
  // erase.
  emulator.resize(30, 100);
  terminal.clear_output();
  renderer.flush(model.screen);
  emulator.feed(terminal.output());
  EXPECT_EQ(emulator.character(1, 1), U'h');
  // "hello" takes columns 1-5; the old notice reached column 55, so any letter left after column 5
  // shows here.
  for (int column = 6; column <= 60; ++column) EXPECT_EQ(emulator.character(1, column), U' ');
  for (int column = 1; column <= 4; ++column) EXPECT_EQ(emulator.character(2, column), U' ');
  EXPECT_EQ(emulator.cursor(), (console::Cursor{2, 1}));
}

// The notice fits the terminal's width by whole words, so neither size is ever split.
TEST(TextRenderer, TooSmallNoticeWrapsAtWordsToTheWidth) {
  struct Case {
    platform::TerminalSize size;
    std::vector<std::string> lines;
  };
  // At 40 columns the first line stops at 34 characters, since " 80x25," would make 41. At 20 the
  // last line fills the width exactly. At 12x2 the notice is cut after two lines, one for each
  // row.
  const Case cases[] = {
      {{60, 20},
       {std::string(core::cp866("программе нужен терминал не меньше 80x25, а этот 60x20."))}},
      {{40, 25},
       {std::string(core::cp866("программе нужен терминал не меньше")),
        std::string(core::cp866("80x25, а этот 40x25."))}},
      {{20, 10},
       {std::string(core::cp866("программе нужен")), std::string(core::cp866("терминал не меньше")),
        std::string(core::cp866("80x25, а этот 20x10."))}},
      {{12, 2}, {std::string(core::cp866("программе")), std::string(core::cp866("нужен"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows));
    EXPECT_EQ(terminal::too_small_notice(c.size), c.lines);
  }
  for (int columns = 10; columns < 80; ++columns) {  // from the longest word on
    SCOPED_TRACE(columns);
    const std::vector<std::string> lines = terminal::too_small_notice({columns, 24});
    std::string joined;
    for (const std::string& line : lines) {
      // CP866 has one byte per character, so the size in bytes is the width in columns.
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns));
      joined += (joined.empty() ? "" : " ") + line;
    }
    // Joining with one space must give the whole sentence back: a break takes up just one space
    // and loses no word.
    EXPECT_EQ(joined,
              std::string(core::cp866("программе нужен терминал не меньше 80x25, а этот ")) +
                  std::to_string(columns) + "x24.");
  }
}

}  // namespace
}  // namespace renderer_test
