// TerminalConsole: the start-up queries and their replies, the key loop, events, and the restore.
#include "terminal/terminal_console.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/fake_terminal.hpp"
#include "fakes/terminal_rig.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/terminal_console_access.hpp"
#include "terminal/views/kitty_view.hpp"

namespace {

using platform::Key;
using Kind = Key::Kind;

struct Rig : fakes::TerminalRig {
  using TerminalRig::TerminalRig;

  // Reads through next_key() and keeps the closing kEndOfInput in the result, so expected lists
  // end with kEnd. The limit of 100 reads turns a device that never ends its input into a failed
  // comparison instead of a hang.
  std::vector<Key> keys_until_end() {
    std::vector<Key> keys;
    for (int i = 0; i < 100; ++i) {
      keys.push_back(device.next_key());
      if (keys.back().kind == Kind::kEndOfInput) break;
    }
    return keys;
  }
};

Key ch(char c) {
  return Key{Kind::kCharacter, static_cast<std::uint8_t>(c)};
}
const Key kEnd{Kind::kEndOfInput};

// In order: the cursor position, answered as row;column R; the cell size, answered as
// 6;height;width t; the sixel graphics limits; and the device attributes, answered with a final c.
// The attributes come last because terminals answer in order and nearly all know that query, so
// its reply shows that no earlier one is still to come.
constexpr std::string_view kQueries = "\x1b[6n\x1b[16t\x1b[?2;1;0S\x1b[c";
// A graphics command with a=q only asks whether the image could be loaded and displays nothing.
// The reply carries the same i=31, as in the kitty case below. This query goes in ahead of \x1b[c,
// so that the attributes reply still comes last.
constexpr std::string_view kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";

TEST(TerminalConsole, StartAsksTheTerminalAndKeepsKeysTypedMeanwhile) {
  struct Case {
    const char* name;
    const char* term;
    std::vector<std::string> script;  // "" is a pause: no byte within the timeout
    std::string queries;
    console::Cursor cursor;
    bool sixel;
    bool kitty;
    int cell_width;
    int cell_height;
    std::vector<Key> keys;
  };
  // In the first case the replies are cut out of the typed text and the keys around them keep
  // their order. The cell reply 6;16;8 gives the height first, hence width 8 and height 16. The 4
  // in ?62;4 means sixel; ?62;22 has none. In the third case the pauses use up the wait, so the
  // late \x1b[1;2R no longer counts as a reply and comes out as kOther.
  const Case cases[] = {
      {"replies after and among typed keys",
       "xterm-256color",
       {"ab", "x\x1b[5;10Ry\x1b[6;16;8t\x1b[?62;4c", "c\r"},
       std::string(kQueries),
       {5, 10},
       true,
       false,
       8,
       16,
       {ch('a'), ch('b'), ch('x'), ch('y'), ch('c'), Key{Kind::kEnter}, kEnd}},
      {"kitty is asked only when it is kitty",
       "xterm-kitty",
       {"\x1b[2;3R\x1b_Gi=31;OK\x1b\\\x1b[?62;22c"},
       "\x1b[6n\x1b[16t\x1b[?2;1;0S" + std::string(kKittyQuery) + "\x1b[c",
       {2, 3},
       false,
       true,
       0,
       0,
       {kEnd}},
      {"no reply: defaults, and a report after the replies' time is a key",
       "xterm",
       {"q", "", "", "\x1b[1;2R"},
       std::string(kQueries),
       {1, 1},
       false,
       false,
       0,
       0,
       {ch('q'), Key{Kind::kOther}, kEnd}},
      {"Esc typed before the reply",
       "xterm",
       {"\x1b", "\x1b[4;4R\x1b[?1;2c"},
       std::string(kQueries),
       {4, 4},
       false,
       false,
       0,
       0,
       {Key{Kind::kEsc}, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.term);
    for (const std::string& step : c.script) {
      if (step.empty()) {
        rig.terminal.add_pause();
      } else {
        rig.terminal.add_input(step);
      }
    }
    const console::Cursor cursor = rig.device.start();
    ASSERT_EQ(rig.terminal.writes().size(), 1u) << "the queries go out in one write";
    EXPECT_EQ(rig.terminal.writes()[0], c.queries);
    EXPECT_EQ(cursor, c.cursor);
    const terminal::Capabilities& capabilities = support::capabilities_of(rig.device);
    EXPECT_EQ(capabilities.sixel, c.sixel);
    EXPECT_EQ(capabilities.kitty, c.kitty);
    EXPECT_EQ(capabilities.cell_width_px, c.cell_width);
    EXPECT_EQ(capabilities.cell_height_px, c.cell_height);
    EXPECT_TRUE(capabilities.utf8);
    // This must run before any key is read: the timeouts recorded so far are those of start()
    // alone, while next_key() may wait without a limit.
    for (const auto& timeout : rig.terminal.read_timeouts()) {
      ASSERT_TRUE(timeout.has_value()) << "the start-up wait is bounded";
      EXPECT_LE(*timeout, terminal::TerminalConsole::kReplyWait);
    }
    // Keys typed during start-up have to come out first and in order, followed by whatever start()
    // left unread.
    EXPECT_EQ(rig.keys_until_end(), c.keys);
  }
}

TEST(TerminalConsole, CellSizeFromTheWindowsPixelsWhenTheQueryIsNotAnswered) {
  struct Case {
    platform::TerminalSize size;
    std::string reply;
    int cell_width;
    int cell_height;
  };
  // Without a reply the cell size is the window's pixels divided by its cells: 800 / 80 = 10 wide
  // and 500 / 25 = 20 high. A pixel size of 0 gives 0.
  const Case cases[] = {
      {{80, 25, 800, 500}, "\x1b[?62;4c", 10, 20},             // no cell-size reply
      {{80, 25, 800, 500}, "\x1b[6;16;8t\x1b[?62;4c", 8, 16},  // the reply wins
      {{80, 25, 0, 0}, "\x1b[?62;4c", 0, 0},                   // neither: unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Rig rig;
    rig.terminal.set_size(c.size);
    rig.terminal.add_input(c.reply);
    rig.device.start();
    EXPECT_EQ(support::capabilities_of(rig.device).cell_width_px, c.cell_width);
    EXPECT_EQ(support::capabilities_of(rig.device).cell_height_px, c.cell_height);
  }
}

TEST(TerminalConsole, KittyQueryOnlyForTerminalsKnownToTakeIt) {
  struct Case {
    const char* term;
    const char* program;
    const char* window;
    bool safe;
  };
  // One known sign is enough: the TERM name, the TERM_PROGRAM name or a KITTY_WINDOW_ID. A plain
  // xterm with window "1" passes, but an empty KITTY_WINDOW_ID counts as not set.
  const Case cases[] = {{"xterm-kitty", nullptr, nullptr, true},
                        {"xterm-256color", "WezTerm", nullptr, true},
                        {"xterm-ghostty", "ghostty", nullptr, true},
                        {"xterm", nullptr, "1", true},
                        {"xterm", nullptr, "", false},
                        {"xterm-256color", "iTerm.app", nullptr, false},
                        {nullptr, nullptr, nullptr, false},
                        {"linux", "vscode", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term ? c.term : "-") + " " + (c.program ? c.program : "-"));
    fakes::FakeTerminal terminal;
    // A null pointer leaves the variable unset, which is a different case from setting it to an
    // empty string.
    if (c.term) terminal.set_environment("TERM", c.term);
    if (c.program) terminal.set_environment("TERM_PROGRAM", c.program);
    if (c.window) terminal.set_environment("KITTY_WINDOW_ID", c.window);
    EXPECT_EQ(terminal::kitty_query_safe(terminal), c.safe);
  }
}

TEST(TerminalConsole, WithoutATerminalNoQueriesAndStdinIsTheKeys) {
  Rig rig;
  rig.terminal.set_interactive(false);
  rig.terminal.add_input("exit\n");
  EXPECT_EQ(rig.device.start(), (console::Cursor{1, 1}));
  EXPECT_EQ(rig.terminal.output(), "");
  // The line feed arrives as kEnter, just as the carriage return does in the start-up test.
  EXPECT_EQ(rig.keys_until_end(),
            (std::vector<Key>{ch('e'), ch('x'), ch('i'), ch('t'), Key{Kind::kEnter}, kEnd}));
}

TEST(TerminalConsole, LoneEscIsToldFromASequenceByAShortWait) {
  Rig rig;
  rig.terminal.set_interactive(false);
  // Each add_input() is a separate read. The first Esc is followed by [D in the next read and
  // becomes kLeft; the second meets a pause and stands alone, so the a after it is a key of its
  // own.
  rig.terminal.add_input("\x1b");
  rig.terminal.add_input("[D");  // the rest of the sequence, in time
  rig.terminal.add_input("\x1b");
  rig.terminal.add_pause();
  rig.terminal.add_input("a");
  rig.device.start();
  EXPECT_EQ(rig.keys_until_end(),
            (std::vector<Key>{Key{Kind::kLeft}, Key{Kind::kEsc}, ch('a'), kEnd}));
  const auto& timeouts = rig.terminal.read_timeouts();
  EXPECT_NE(std::find(timeouts.begin(), timeouts.end(), terminal::TerminalConsole::kEscWait),
            timeouts.end());
  EXPECT_EQ(timeouts.front(), std::nullopt) << "with nothing pending, the wait is unbounded";
}

TEST(TerminalConsole, ARealResizeAndAContinueRedrawEverythingAResizeToTheSameSizeNothing) {
  struct Case {
    const char* name;
    platform::Terminal::Events events;
    platform::TerminalSize size;  // the terminal's size when the event comes
    bool redrawn;
  };
  // The rig starts at 80 by 25. A resize event alone does not cause a redraw: the size must
  // differ, in cells or in pixels. A continue redraws even at the same size, because other
  // programs may have written to the screen while this one was stopped.
  const Case cases[] = {
      {"resize", {true, false}, {100, 30}, true},
      {"continue", {false, true}, {80, 25}, true},
      {"resize signal with the size unchanged", {true, false}, {80, 25}, false},
      {"pixel size changed only", {true, false}, {80, 25, 640, 400}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.terminal.set_interactive(false);
    rig.device.start();
    rig.screen.print_text("shown");
    rig.device.present();
    // Drops the bytes of the first present(), so that what is checked below was sent by next_key()
    // alone.
    rig.terminal.clear_output();
    rig.terminal.set_size(c.size);
    // The event is handled inside next_key(), which redraws if it has to and still returns the key
    // that follows.
    rig.terminal.add_events(c.events);
    rig.terminal.add_input("k");
    EXPECT_EQ(rig.device.next_key(), ch('k'));
    const std::string& out = rig.terminal.output();
    const std::size_t clear = out.find("\x1b[2J");
    if (!c.redrawn) {
      EXPECT_EQ(out, "");
      continue;
    }
    ASSERT_NE(clear, std::string::npos);
    // The search starts at the clear, because text sent before it would be wiped.
    EXPECT_NE(out.find("shown", clear), std::string::npos);
  }
}

TEST(TerminalConsole, RestorePutsTheTerminalBackAtTheProgramsCursor) {
  Rig rig;
  rig.terminal.add_input("\x1b[3;1R\x1b[?62c");
  // The model takes over the reported row 3, so the text lands below what the terminal already
  // showed.
  rig.screen.start_at(rig.device.start());
  rig.screen.print_text("line one");
  rig.screen.end_line();
  rig.screen.locate(7, 3);
  rig.device.beep();
  EXPECT_EQ(rig.terminal.writes().back(), "\a");
  rig.device.restore();
  // The order matters: \x1b[r moves the cursor home, so the position has to come after it. Colours
  // are reset as well, and the cursor is shown last.
  EXPECT_EQ(rig.terminal.writes().back(), "\x1b[0m\x1b[r\x1b[7;3H\x1b[?25h");

  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* vt_screen = vterm_obtain_screen(vt);
  vterm_screen_reset(vt_screen, 1);
  // Replays what was sent into a real emulator, leaving out the start-up queries, which draw
  // nothing.
  for (const std::string& write : rig.terminal.writes())
    if (write.rfind("\x1b[6n", 0) != 0) vterm_input_write(vt, write.data(), write.size());
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  // libvterm counts from 0, so row 7 and column 3 read as 6 and 2.
  EXPECT_EQ(pos.row, 6);
  EXPECT_EQ(pos.col, 2);
  char text[16] = {};
  // The rectangle is start row, end row, start column, end column, with the ends left out: row 3,
  // columns 1 to 8, the length of "line one". The buffer is zeroed and one byte is held back, so
  // the text stays terminated.
  vterm_screen_get_text(vt_screen, text, sizeof text - 1, VTermRect{2, 3, 0, 8});
  EXPECT_STREQ(text, "line one");

  // For an exit by signal: cursor shown, colours and scroll region reset, cursor kept in place.
  const std::string emergency = rig.terminal.restore_sequence();
  for (const char* part : {"\x1b[?25h", "\x1b[0m", "\x1b[r"})
    EXPECT_NE(emergency.find(part), std::string::npos) << part;
  // Sets a region and puts the cursor at 9;9, in 7 + 6 = 13 bytes. Since \x1b[r moves the cursor
  // home, the emergency bytes must save and restore the position for it to read 8, 8 afterwards.
  vterm_input_write(vt, "\x1b[1;24r\x1b[9;9H", 13);
  vterm_input_write(vt, emergency.data(), emergency.size());
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  EXPECT_EQ(pos.row, 8);
  EXPECT_EQ(pos.col, 8);
  vterm_free(vt);
}

TEST(TerminalConsole, GraphicsViewIsEnteredOnceAndLeftCleanly) {
  Rig rig;
  rig.terminal.set_interactive(false);
  rig.device.start();
  // Taken before graphics mode as the baseline for both later comparisons.
  const std::string text_restore = rig.terminal.restore_sequence();
  rig.screen.enter_graphics_mode();
  rig.pixels.clear();
  rig.pixels.fill_box(0, 0, 100, 50, 4);
  rig.device.present();
  const std::string graphics_restore = rig.terminal.restore_sequence();
  EXPECT_GT(graphics_restore.size(), text_restore.size()) << "the view's leave bytes are kept";
  // The view's own leave bytes go in front and the text restore ends the sequence unchanged, so
  // the view is gone before the text state is put back.
  EXPECT_EQ(graphics_restore.substr(graphics_restore.size() - text_restore.size()), text_restore);

  rig.screen.leave_graphics_mode();
  rig.terminal.clear_output();
  // The view is left by this present(), after which the sequence must equal the baseline again,
  // with no leave bytes left over.
  rig.device.present();
  EXPECT_EQ(rig.terminal.restore_sequence(), text_restore);
  EXPECT_NE(rig.terminal.output().find("\x1b[2J"), std::string::npos) << "text drawn afresh";
}

// A kitty view's patches are removed by an exit at any time: the restore sequence follows them.
TEST(TerminalConsole, RestoreSequenceRemovesTheKittyPatchesShown) {
  Rig rig;
  rig.terminal.add_input("\x1b_Gi=31;OK\x1b\\\x1b[?62c");
  rig.device.start();
  // The rest of the test means something only with the kitty view, so it stops here if the OK
  // reply was not taken.
  ASSERT_TRUE(support::capabilities_of(rig.device).kitty);
  rig.screen.enter_graphics_mode();
  rig.pixels.clear();
  rig.pixels.fill_box(0, 0, 100, 50, 4);
  rig.device.present();
  // Deletes the image numbered one above kImageId. The closing comma keeps a longer number that
  // starts with the same digits from matching.
  const std::string patch = "a=d,d=I,i=" + std::to_string(terminal::KittyView::kImageId + 1) + ",";
  EXPECT_EQ(rig.terminal.restore_sequence().find(patch), std::string::npos);
  // The first present() sent the whole picture and needed no patch. This small change is sent as
  // one, and its delete command must then be in the restore sequence.
  rig.pixels.fill_box(200, 100, 260, 140, 2);
  rig.device.present();
  EXPECT_NE(rig.terminal.restore_sequence().find(patch), std::string::npos);
}

}  // namespace
