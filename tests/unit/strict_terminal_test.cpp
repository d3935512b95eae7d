// The strict terminal model the view tests and the fuzz targets check with: what it takes, what
// it shows, and that it reports whatever a sender must not send.
#include "support/strict_terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::StrictTerminal;

// The tests feed under two sets of rules, each with its own CSI finals and switches for bright
// backgrounds, blink and raw line controls. The same bytes can pass under one and be reported
// under the other: \x1b[2J erases the screen with this set but is a fault with kCellStream, which
// has K in place of J.
constexpr StrictTerminal::Accepts kRendererStream{
    .csi_finals = "HCDmJrShl", .bright_backgrounds = false, .blink = true, .line_controls = true};
constexpr StrictTerminal::Accepts kCellStream{
    .csi_finals = "HKhl", .bright_backgrounds = true, .blink = false, .line_controls = false};

// The callback holds this, so a copied or moved Rig would go on reporting into the old one; build
// it in place. Members are built in their order here, so faults exists before the terminal that
// reports into it.
struct Rig {
  std::vector<std::string> faults;
  StrictTerminal terminal;
  explicit Rig(StrictTerminal::Accepts accepts, int rows = 25, int columns = 80)
      : terminal(
            rows, columns, [this](const std::string& what) { faults.push_back(what); }, accepts) {}
};

TEST(StrictTerminal, ReportsWhatTheSenderMayNotSend) {
  struct Case {
    const char* name;
    std::string bytes;
    StrictTerminal::Accepts accepts;
  };
  // Some limits in numbers: \x1b[26;1H names row 26 of 25, \xc0\xa0 spells U+0020 in two bytes
  // where one is enough, and \xc2\x9b decodes to U+009B. The first literal is in two pieces
  // because \x takes every hex digit that follows, so \x1b7 would be a single escape.
  const Case cases[] = {
      {"escape other than CSI",
       "\x1b"
       "7",
       kRendererStream},
      {"unterminated CSI", "\x1b[12", kRendererStream},
      {"CSI final not accepted", "\x1b[2J", kCellStream},
      {"erase line not accepted", "\x1b[2K", kRendererStream},
      {"erase other than all", "\x1b[J", kRendererStream},
      {"erase of a row's start", "\x1b[1K", kCellStream},
      {"private mode other than 25", "\x1b[?1049h", kRendererStream},
      {"position off the screen", "\x1b[26;1H", kRendererStream},
      {"move past the margin", "\x1b[5D", kRendererStream},
      {"region not of two rows", "\x1b[5r", kRendererStream},
      {"unknown SGR", "\x1b[1m", kRendererStream},
      {"bright background not accepted", "\x1b[104m", kRendererStream},
      {"blink not accepted", "\x1b[5m", kCellStream},
      {"raw line feed not accepted", "a\n", kCellStream},
      {"raw control byte", "a\tb", kRendererStream},
      {"delete byte", "\x7f", kRendererStream},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", kRendererStream},
      {"broken UTF-8", "\xd0x", kRendererStream},
      {"overlong UTF-8", "\xc0\xa0", kRendererStream},
      {"C1 control as UTF-8", "\xc2\x9b", kRendererStream},
      {"too many parameters", "\x1b[1;2;3;4;5;6;7;8;9m", kRendererStream},
      {"parameter out of range", "\x1b[99999C", kRendererStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps the failed state and the fault count of one input from
    // reaching the next.
    Rig rig(c.accepts);
    EXPECT_FALSE(rig.terminal.feed(c.bytes));
    EXPECT_TRUE(rig.terminal.failed());
    EXPECT_EQ(rig.faults.size(), 1u) << "one report, the rest of the feed not taken";
  }
}

TEST(StrictTerminal, ShowsCellsColoursAndCursorAsATerminalWould) {
  Rig rig(kRendererStream);
  StrictTerminal& t = rig.terminal;
  // Bright red on blue, blinking; SGR colours read back as PC colours.
  ASSERT_TRUE(t.feed("\x1b[2J\x1b[3;5H\x1b[91;44;5mA\xd0\x96\x1b[mz\x1b[?25l"));
  EXPECT_EQ(t.cell(3, 5).character, U'A');
  // SGR numbers red 1 and blue 4, PC colours the other way round: 91 is bright red, 4 + 8 = 12,
  // and 44 is blue, 1.
  EXPECT_EQ(t.cell(3, 5).foreground, 12);
  EXPECT_EQ(t.cell(3, 5).background, 1);
  EXPECT_TRUE(t.cell(3, 5).blink);
  EXPECT_EQ(t.cell(3, 6).character, U'\u0416');
  // \x1b[m came before z, so its colour is back to the default, which reads as -1.
  EXPECT_EQ(t.cell(3, 7).foreground, -1);
  EXPECT_EQ(t.cell(1, 1).character, U' ') << "erased";
  EXPECT_EQ(t.row(), 3);
  // Three characters from column 5 leave the cursor on column 8, since the two bytes \xd0\x96 fill
  // one cell.
  EXPECT_EQ(t.column(), 8);
  EXPECT_FALSE(t.cursor_visible());

  // A region of rows 1-24: a line feed on its bottom row scrolls it, the 25th row stays.
  ASSERT_TRUE(t.feed("\x1b[25;1Hkeep\x1b[1;24r\x1b[24;1Hlow\r\n"));
  EXPECT_EQ(t.cell(23, 1).character, U'l');
  EXPECT_EQ(t.cell(24, 1).character, U' ');
  EXPECT_EQ(t.cell(25, 1).character, U'k');
  EXPECT_EQ(t.cell(2, 5).character, U'A') << "scrolled up by one";
  ASSERT_TRUE(t.feed("\x1b[2S"));
  // The explicit scroll moves the region two more rows, from 23 to 21.
  EXPECT_EQ(t.cell(21, 1).character, U'l');
  EXPECT_TRUE(rig.faults.empty());

  // An erase to the row's end, in the background in force, from the cursor on.
  Rig cells(kCellStream);
  ASSERT_TRUE(cells.terminal.feed("\x1b[3;1Hab\x1b[3;2H\x1b[44m\x1b[K"));
  EXPECT_EQ(cells.terminal.cell(3, 1).character, U'a');
  EXPECT_EQ(cells.terminal.cell(3, 2).character, U' ');
  // Column 80 shows that the erase reached the end of the row; row 2 keeps its default background,
  // so it went no further.
  EXPECT_EQ(cells.terminal.cell(3, 80).background, 1);
  EXPECT_EQ(cells.terminal.cell(2, 80).background, -1);
  EXPECT_TRUE(cells.faults.empty());
}

TEST(StrictTerminal, CellsCompareByWhatTheyShow) {
  Rig a(kCellStream);
  Rig b(kCellStream);
  ASSERT_TRUE(a.terminal.feed("\x1b[1;1H\x1b[31;42m \x1b[0mx"));
  ASSERT_TRUE(b.terminal.feed("\x1b[1;1H\x1b[32;42m \x1b[0mx"));
  EXPECT_TRUE(a.terminal.same_cells(b.terminal)) << "a blank's foreground does not show";
  ASSERT_TRUE(b.terminal.feed("\x1b[1;2H\x1b[31mx"));
  EXPECT_FALSE(a.terminal.same_cells(b.terminal));
}

}  // namespace
