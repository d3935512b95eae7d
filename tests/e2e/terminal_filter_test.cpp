// The harness's terminal on its own: what it shows, keeps and answers, with no program behind it.
#include <gtest/gtest.h>

#include <string>

#include "end_to_end.hpp"

namespace e2e {
namespace {

// Each case gets a Screen of its own, so settings, replies and string counts start anew. Control
// strings must leave no trace in the text, the bytes on both sides of them must join up, and a
// query must be answered from the state at its place in the input.
TEST(TerminalFilter, PullsStringsAndAnswersQueries) {
  const std::string esc(1, kEsc);
  struct Case {
    const char* name;
    std::string bytes;
    bool sixel;
    bool cell_size;
    std::string row1;
    std::string reply;
    std::size_t dcs;
    std::size_t apc;
  };
  // In the cursor case the line break and "12" leave the cursor on row 2, column 3, hence 2;3 in
  // the reply. The cell size reply puts height before width. The string that is cut short still
  // counts as one, and the sequence cutting it takes effect instead of showing, so row 1 reads
  // "ab".
  const Case cases[] = {
      {"sixel string taken out", "ab" + esc + "Pq#0;2;0;0;0~~-" + esc + "\\cd", false, false,
       "abcd", "", 1, 0},
      {"kitty graphics string taken out", "ab" + esc + "_Gi=1,a=q;AAAA" + esc + "\\cd", false,
       false, "abcd", "", 0, 1},
      {"string cut short by a new sequence", "a" + esc + "Pq#0" + esc + "[1mb", false, false, "ab",
       "", 1, 0},
      {"cursor report after the text before it", "xyz\r\n12" + esc + "[6n", false, false, "xyz",
       esc + "[2;3R", 0, 0},
      {"device attributes", esc + "[c", false, false, "", esc + "[?62;22c", 0, 0},
      {"device attributes of a sixel terminal", esc + "[0c", true, false, "", esc + "[?62;22;4c", 0,
       0},
      {"cell size not known", esc + "[16t", false, false, "", "", 0, 0},
      {"cell size", esc + "[16t", false, true, "", esc + "[6;16;8t", 0, 0},
      {"other sequences reach the screen", esc + "[5Cx" + esc + "[2;1HПривет", false, false,
       "     x", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(25, 80);
    screen.set_sixel(c.sixel);
    screen.set_answer_cell_size(c.cell_size);
    std::string replies;
    // Fed byte by byte, as reads may split a sequence anywhere.
    for (const char b : c.bytes)
      screen.feed(std::string_view(&b, 1), [&](std::string_view r) { replies += r; });
    EXPECT_EQ(screen.row_text(1), c.row1);
    EXPECT_EQ(replies, c.reply);
    EXPECT_EQ(screen.device_control_strings().size(), c.dcs);
    EXPECT_EQ(screen.application_program_commands().size(), c.apc);
  }
}

TEST(TerminalFilter, PaintsSixelImagesWhereATerminalPutsThem) {
  const std::string esc(1, kEsc);
  // Two red columns six pixels high, then one green column in the band below.
  const std::string image = esc + "P0;1q\"1;1;2;12#1;2;100;0;0!2~-#2;2;0;100;0~" + esc + "\\";
  struct Case {
    const char* name;
    std::string before;
    int x, y;
  };
  // Row 3, column 5 starts at pixel x = (5 - 1) * 8 = 32, y = (3 - 1) * 16 = 32. In display mode
  // the same cursor position has no effect on the image.
  const Case cases[] = {
      {"at the cursor's cell", esc + "[3;5H", 32, 32},
      {"at the corner in display mode", esc + "[?80h" + esc + "[3;5H", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(25, 80);
    screen.feed(c.before + image);
    EXPECT_EQ(screen.pixel(c.x, c.y), 0xFF0000u);
    EXPECT_EQ(screen.pixel(c.x + 1, c.y + 5), 0xFF0000u);
    // Just right of the two red columns; further down, x + 1 in the second band and y + 12 below
    // the image must be unpainted too.
    EXPECT_EQ(screen.pixel(c.x + 2, c.y), 0u);
    EXPECT_EQ(screen.pixel(c.x, c.y + 6), 0x00FF00u);
    EXPECT_EQ(screen.pixel(c.x + 1, c.y + 6), 0u);
    EXPECT_EQ(screen.pixel(c.x, c.y + 12), 0u);
    screen.feed(esc + "[2J");
    EXPECT_EQ(screen.pixel(c.x, c.y), 0u) << "erasing the display keeps the image";
  }
}

}  // namespace
}  // namespace e2e
