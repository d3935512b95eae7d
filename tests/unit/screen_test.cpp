// The screen model: character output, control bytes, line end and scroll, the line-fit rule.
#include <gtest/gtest.h>

#include <string>

#include "core/run_time_error.hpp"
#include "fakes/screen_fixture.hpp"

namespace {

using console::Cursor;

// The screen, the recording device and row() come from the fixture base, and googletest builds a
// new object for each test, so no cursor, colour or cell carries over between tests. Cells not yet
// written are unknown rather than blank, which is why tests that compare blanks clear the screen
// first, while others count the unknown cells.
class ScreenTest : public ::testing::Test, protected fakes::ScreenFixture {
 protected:
  // Gives the number of the RunTimeError that the action throws, or 0 when it returns normally.
  // Other exception types pass through and fail the test.
  int error_of(auto&& action) {
    try {
      action();
    } catch (const core::RunTimeError& e) {
      return e.number;
    }
    return 0;
  }
};

// The model takes over the cursor position only: what the terminal already shows is not known to
// it, so the cells stay unknown.
TEST_F(ScreenTest, StartsWhereTheTerminalCursorWasWithoutTouchingCells) {
  screen.start_at({7, 12});
  EXPECT_EQ(screen.cursor(), (Cursor{7, 12}));
  EXPECT_FALSE(screen.cell(1, 1).known);
  EXPECT_EQ(screen.colour(), (console::Colour{7, 0, false}));
  EXPECT_FALSE(screen.input_cursor_shown());
}

TEST_F(ScreenTest, LineEndOnRow24ScrollsRows1To24AndLeavesRow25) {
  screen.locate(25, 1);
  screen.print_text("bottom");
  screen.locate(2, 1);
  screen.print_text("second");
  screen.locate(24, 27);
  screen.print_text("last");
  screen.end_line();
  EXPECT_EQ(row(1), "second");
  // Printing began at column 27, so the 26 cells to its left were never written and scroll up as
  // unknown ones.
  EXPECT_EQ(row(23), std::string(26, kUnknown) + "last");
  EXPECT_EQ(row(24), "");  // blanks in the current colour
  EXPECT_EQ(row(25), "bottom");
  EXPECT_EQ(screen.cursor(), (Cursor{24, 1}));
  EXPECT_EQ(screen.scroll_count(), 1u);
  EXPECT_FALSE(screen.cell(2, 1).known);  // what row 3 had, unknown, moved up with the rest
}

// Row 25 lies outside the scrolled rows, yet a line end there still scrolls rows 1 to 24 once and
// leaves the cursor on row 24.
TEST_F(ScreenTest, LineEndOnRow25ComesBackToRow24AndScrolls) {
  screen.locate(25, 5);
  screen.end_line();
  EXPECT_EQ(screen.cursor(), (Cursor{24, 1}));
  EXPECT_EQ(screen.scroll_count(), 1u);
}

TEST_F(ScreenTest, OutputWrapsAtColumn80AndTheLineFitRuleMovesLongItems) {
  struct Case {
    int column;
    std::string item;
    Cursor after_item;  // cursor after print_text, before end_line
    bool empty_row_between;
  };
  // The four bytes of " 12 " from column 78 would end at 81, so they move to row 2 and leave the
  // cursor at column 5. From 77 they end at 80 and the cursor wraps to row 2, column 1. The 81
  // bytes start on row 2, fill it and put one byte on row 3, leaving the cursor at column 2.
  const Case cases[] = {
      {1, std::string(80, 'a'), {2, 1}, false},  // fills the row and wraps by itself
      {78, " 12 ", {2, 5}, true},                // would end past 80: starts on the next row
      {77, " 12 ", {2, 1}, false},               // fits exactly and wraps by itself
      {1, std::string(81, 'b'), {3, 2}, true},   // longer than a row: an empty row above it
      {1, "", {1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    SCOPED_TRACE(c.item.size());
    // Clears what the previous case printed, which the check of row 1 would otherwise find.
    screen.clear_screen();
    screen.locate(1, c.column);
    screen.print_text(c.item);
    EXPECT_EQ(screen.cursor(), c.after_item);
    if (c.empty_row_between && c.item.size() > 80) {
      EXPECT_EQ(row(1), "");
    }
  }
}

TEST_F(ScreenTest, NumbersFollowTheLineFitRule) {
  screen.clear_screen();
  screen.locate(1, 78);
  // The number is written as " 12 ", four bytes that do not fit from column 78. Cursor column 5
  // proves the trailing blank, which row() does not show.
  screen.print_number(12);
  EXPECT_EQ(row(2), " 12");
  EXPECT_EQ(screen.cursor(), (Cursor{2, 5}));
}

TEST_F(ScreenTest, ControlBytesActInsteadOfBeingWritten) {
  struct Case {
    Cursor from;
    std::uint8_t byte;
    Cursor to;
  };
  // Tab stops are at columns 1, 9, 17 and so on: from 73 the next would be 81, so the cursor goes
  // to the next row. Bytes 28 to 31 move right, left, up and down. Right and left cross row ends,
  // as from (5,1) to (4,80), but no move scrolls: at (24,80), (25,80) and (1,1) the cursor stays.
  const Case cases[] = {
      {{5, 5}, 9, {5, 9}},    {{5, 9}, 9, {5, 17}},     {{5, 73}, 9, {6, 1}},
      {{5, 80}, 9, {6, 1}},   {{5, 5}, 10, {6, 1}},     {{5, 5}, 13, {6, 1}},
      {{5, 5}, 11, {1, 1}},   {{5, 5}, 12, {1, 1}},     {{5, 5}, 28, {5, 6}},
      {{5, 80}, 28, {6, 1}},  {{24, 80}, 28, {24, 80}}, {{25, 80}, 28, {25, 80}},
      {{5, 5}, 29, {5, 4}},   {{5, 1}, 29, {4, 80}},    {{1, 1}, 29, {1, 1}},
      {{5, 5}, 30, {4, 5}},   {{1, 5}, 30, {1, 5}},     {{5, 5}, 31, {6, 5}},
      {{24, 5}, 31, {24, 5}}, {{25, 5}, 31, {25, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.byte});
    SCOPED_TRACE(c.from.row * 100 + c.from.column);
    screen.clear_screen();
    screen.locate(c.from.row, c.from.column);
    screen.put_byte(c.byte);
    EXPECT_EQ(screen.cursor(), c.to);
    // The cell was blank after the clear, so anything else in it would mean the byte was stored as
    // a character. Tab is left out of this check.
    if (c.byte != 9) {
      EXPECT_EQ(screen.cell(c.from.row, c.from.column).byte, ' ');
    }
  }
  screen.clear_screen();
  screen.locate(3, 3);
  screen.put_byte(7);
  // The count runs from the start of the test, so 1 also shows that none of the bytes above
  // beeped.
  EXPECT_EQ(device.beeps, 1);
  EXPECT_EQ(screen.cursor(), (Cursor{3, 3}));
  // Other low bytes and 127 are characters, stored like any other.
  screen.put_bytes("\x01\x1b\x7f.");
  EXPECT_EQ(row(3), "  \x01\x1b\x7f.");
}

TEST_F(ScreenTest, FormFeedInTheMiddleOfALineClearsTheScreen) {
  screen.locate(10, 1);
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the c
  // and d would become part of the escape.
  screen.print_text(
      "ab\x0c"
      "cd");
  EXPECT_EQ(row(1), "cd");
  EXPECT_EQ(row(10), "");
}

TEST_F(ScreenTest, LocateAndSetColorCheckTheirRanges) {
  struct Case {
    double row;
    double column;
    int error;
  };
  // The first values outside each end of both ranges give error 5, and the two opposite corners
  // are accepted.
  const Case cases[] = {{0, 1, 5}, {26, 1, 5}, {1, 0, 5}, {1, 81, 5}, {25, 80, 0}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row * 100 + c.column);
    // Set anew for each case, so that a refused locate can be seen to leave the cursor where it
    // was.
    screen.locate(3, 4);
    EXPECT_EQ(error_of([&] { screen.locate(c.row, c.column); }), c.error);
    if (c.error != 0) {
      EXPECT_EQ(screen.cursor(), (Cursor{3, 4}));
    }
  }
  screen.locate(3, 4);
  // An omitted row keeps the current one.
  screen.locate(std::nullopt, 9);
  EXPECT_EQ(screen.cursor(), (Cursor{3, 9}));
  EXPECT_EQ(error_of([&] { screen.set_color(32); }), 5);
  EXPECT_EQ(error_of([&] { screen.set_color(-1); }), 5);
  screen.set_color(31);
  // 31 is 16 + 15: the part from 16 up sets the flag, and the remainder is the colour. 14 is below
  // 16, so the flag is cleared again.
  EXPECT_EQ(screen.colour(), (console::Colour{15, 0, true}));
  screen.set_color(14);
  EXPECT_EQ(screen.colour(), (console::Colour{14, 0, false}));
}

TEST_F(ScreenTest, ClearScreenFillsEveryRowWithTheCurrentBackground) {
  screen.set_color(14);
  screen.clear_screen();
  for (int r = 1; r <= 25; ++r) {
    EXPECT_TRUE(screen.cell(r, 80).known);
    EXPECT_EQ(screen.cell(r, 80).colour, (console::Colour{14, 0, false}));
  }
  EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
}

TEST_F(ScreenTest, NotFiniteNumbersAreError6AndWriteNothing) {
  screen.clear_screen();
  // The number is refused before output begins, so row 1 keeps its blanks.
  EXPECT_EQ(error_of([&] { screen.print_number(std::numeric_limits<double>::infinity()); }), 6);
  EXPECT_EQ(row(1), "");
}

}  // namespace
