// The notice on a terminal too small for the screen: keys typed behind it are not acted on, the
// program goes on where it was once the terminal is large enough, and every end clears it.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "console/screen.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/console_device.hpp"

namespace {

using platform::Key;
using Kind = Key::Kind;

constexpr platform::TerminalSize kSmall{60, 20};
constexpr platform::TerminalSize kLarge{80, 25};
constexpr std::string_view kNotice = "программе нужен терминал";

struct Rig {
  fakes::FakeTerminal terminal;
  terminal::ConsoleDevice session{terminal, "UTF-8"};
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, session};
  explicit Rig(platform::TerminalSize size) {
    terminal.set_interactive(false);
    terminal.set_size(size);
    session.attach(screen, pixels);
    session.start();
    screen.start_at({1, 1});
  }
};

// What a terminal of `size` shows after every byte written: the text of row `row`.
std::string row_after(const fakes::FakeTerminal& terminal, platform::TerminalSize size, int row) {
  VTerm* vt = vterm_new(size.rows, size.columns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, terminal.output().data(), terminal.output().size());
  char text[512] = {};
  const std::size_t length = vterm_screen_get_text(screen, text, sizeof text - 1,
                                                   VTermRect{row - 1, row, 0, size.columns});
  vterm_free(vt);
  std::string shown(text, length);
  shown.erase(shown.find_last_not_of(' ') + 1);
  return shown;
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
    const Key key = rig.session.next_key();
    EXPECT_EQ(key, (Key{Kind::kCharacter, 'x'})) << "the first key typed once it shows";
    EXPECT_NE(rig.terminal.output().find(kNotice), std::string::npos);
    if (!c.graphics) {
      EXPECT_EQ(row_after(rig.terminal, kLarge, 1), "name?") << "the screen, drawn anew";
    }
  }
}

TEST(TooSmallNotice, KeysTypedOnceTheScreenShowsAreTakenAsTheyCome) {
  Rig rig(kLarge);
  rig.terminal.add_input("ab");
  EXPECT_EQ(rig.session.next_key(), (Key{Kind::kCharacter, 'a'}));
  EXPECT_EQ(rig.session.next_key(), (Key{Kind::kCharacter, 'b'}));
  EXPECT_EQ(rig.session.next_key().kind, Kind::kEndOfInput);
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
    rig.session.restore();
    EXPECT_NE(rig.terminal.output().find(kNotice), std::string::npos);
    EXPECT_EQ(rig.terminal.writes().back(), clear_and_home + "\x1b[0m\x1b[r\x1b[?25h");
    for (int row = 1; row <= kSmall.rows; ++row)
      EXPECT_EQ(row_after(rig.terminal, kSmall, row), "") << "row " << row;
  }
  {
    SCOPED_TRACE("end by signal");
    Rig rig(kSmall);
    rig.session.present();
    const std::string emergency = rig.terminal.restore_sequence();
    EXPECT_EQ(emergency.rfind(clear_and_home, 0), 0u) << "cleared first";
    rig.terminal.set_size(kLarge);
    rig.terminal.inject_events({.resized = true});
    rig.session.present();
    EXPECT_EQ(rig.terminal.restore_sequence().find("\x1b[2J"), std::string::npos)
        << "the screen shown again is the shell's to keep";
  }
}

}  // namespace
