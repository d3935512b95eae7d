// The edges of the screen: on a terminal larger than 80x25 nothing of the program's colours
// beyond its 80 columns; on one too small the notice, behind which keys are not acted on, the
// program going on where it was once the terminal is large enough, and which every end clears.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "console/screen.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/terminal_console.hpp"

namespace {

using platform::Key;
using Kind = Key::Kind;

constexpr platform::TerminalSize kSmall{60, 20};
constexpr platform::TerminalSize kLarge{80, 25};
constexpr std::string_view kNotice = "программе нужен терминал";

struct Rig {
  fakes::FakeTerminal terminal;
  fakes::FakeClock clock;
  fakes::FakeEncoding encoding;
  terminal::TerminalConsole device{terminal, clock, encoding};
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, device};
  explicit Rig(platform::TerminalSize size) {
    terminal.set_interactive(false);
    terminal.set_size(size);
    device.attach(screen, pixels);
    device.start();
    screen.start_at({1, 1});
  }
};

// A terminal of `size` (libvterm) fed every byte written.
class Shown {
 public:
  Shown(const fakes::FakeTerminal& terminal, platform::TerminalSize size)
      : vt_(vterm_new(size.rows, size.columns)), columns_(size.columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    vterm_input_write(vt_, terminal.output().data(), terminal.output().size());
  }
  ~Shown() { vterm_free(vt_); }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  // The text of row `row` (from 1), trailing blanks removed.
  std::string row(int row) const {
    char text[512] = {};
    const std::size_t length =
        vterm_screen_get_text(screen_, text, sizeof text - 1, VTermRect{row - 1, row, 0, columns_});
    std::string shown(text, length);
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
  }
  // Whether the cell shows the terminal's own background.
  bool default_background(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int columns_;
};

// On a terminal wider than the screen the columns beyond 80 keep the terminal's own background
// through every scroll, by the region's scroll (the title's line end on row 24) and by line
// feeds (the timing run's lines); at 80 columns nothing more is sent for them.
TEST(LargeTerminal, ScrollsLeaveNoBandBeyondTheScreensColumns) {
  for (const platform::TerminalSize size :
       {platform::TerminalSize{100, 30}, platform::TerminalSize{81, 25}, kLarge}) {
    SCOPED_TRACE(testing::Message() << size.columns << "x" << size.rows);
    Rig rig(size);
    rig.screen.locate(24, 1);
    rig.screen.print_text("title");
    rig.screen.end_line();  // the region scrolls
    rig.device.present();
    rig.screen.set_color(14);
    for (int line = 0; line < 5; ++line) {  // on row 24: each by a line feed
      rig.screen.print_text(" 0 : 0 : " + std::to_string(line) + " ");
      rig.screen.end_line();
      rig.device.present();
    }
    const Shown shown(rig.terminal, size);
    EXPECT_EQ(shown.row(18), "title");
    EXPECT_EQ(shown.row(23), " 0 : 0 : 4");
    int band = 0;
    for (int row = 1; row <= size.rows; ++row) {
      for (int column = 1; column <= size.columns; ++column) {
        if (column <= 80 && row >= 19 && row <= 24) {  // the six rows scrolled in
          EXPECT_FALSE(shown.default_background(row, column)) << row << "," << column;
        } else if (column > 80 || row > 25) {
          band += !shown.default_background(row, column);
        }
      }
    }
    EXPECT_EQ(band, 0) << "cells beyond the screen not in the terminal's own background";
    if (size.columns == 80) {
      EXPECT_EQ(rig.terminal.output().find("\x1b[K"), std::string::npos);
    }
  }
}

TEST(TooSmallNotice, KeysTypedBehindItAreDroppedAndTheProgramGoesOnWhenLarge) {
  struct Case {
    const char* name;
    bool graphics;
  };
  for (const Case c : {Case{"text screen", false}, Case{"graphics screen", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig(kSmall);
    if (c.graphics) rig.screen.enter_graphics_mode();
    rig.screen.print_text("name?");
    // Typed while the notice shows: "q" and Enter would answer the prompt unseen.
    rig.terminal.add_input("q\r");
    rig.terminal.add_resize(kLarge);
    rig.terminal.add_input("x");
    const Key key = rig.device.next_key();
    EXPECT_EQ(key, (Key{Kind::kCharacter, 'x'})) << "the first key typed once it shows";
    EXPECT_NE(rig.terminal.output().find(kNotice), std::string::npos);
    if (!c.graphics) {
      EXPECT_EQ(Shown(rig.terminal, kLarge).row(1), "name?") << "the screen, drawn anew";
    }
  }
}

TEST(TooSmallNotice, KeysTypedOnceTheScreenShowsAreTakenAsTheyCome) {
  Rig rig(kLarge);
  rig.terminal.add_input("ab");
  EXPECT_EQ(rig.device.next_key(), (Key{Kind::kCharacter, 'a'}));
  EXPECT_EQ(rig.device.next_key(), (Key{Kind::kCharacter, 'b'}));
  EXPECT_EQ(rig.device.next_key().kind, Kind::kEndOfInput);
}

// The normal end and an end by signal both clear the notice and leave the shell at the top;
// once the terminal is large again, neither clears anything.
TEST(TooSmallNotice, EveryEndClearsIt) {
  const std::string clear_and_home = "\x1b[0m\x1b[2J\x1b[H";
  {
    SCOPED_TRACE("normal end");
    Rig rig(kSmall);
    rig.screen.print_text("bye");
    rig.screen.locate(7, 3);
    rig.device.restore();
    EXPECT_NE(rig.terminal.output().find(kNotice), std::string::npos);
    EXPECT_EQ(rig.terminal.writes().back(), clear_and_home + "\x1b[0m\x1b[r\x1b[?25h");
    const Shown shown(rig.terminal, kSmall);
    for (int row = 1; row <= kSmall.rows; ++row) EXPECT_EQ(shown.row(row), "") << "row " << row;
  }
  {
    SCOPED_TRACE("end by signal");
    Rig rig(kSmall);
    rig.device.present();
    const std::string emergency = rig.terminal.restore_sequence();
    EXPECT_EQ(emergency.rfind(clear_and_home, 0), 0u) << "cleared first";
    rig.terminal.set_size(kLarge);
    rig.terminal.inject_events({.resized = true});
    rig.device.present();
    EXPECT_EQ(rig.terminal.restore_sequence().find("\x1b[2J"), std::string::npos)
        << "the screen shown again is the shell's to keep";
  }
}

}  // namespace
