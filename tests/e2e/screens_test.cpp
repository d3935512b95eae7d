// End-to-end: the title and instruction screens and the command prompt, as a user's terminal
// shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "end_to_end.hpp"

namespace e2e {
namespace {

using std::chrono::milliseconds;

// Fills a 25-row screen, starts the program and compares the whole screen while the title stands.
// The earlier rows must be one higher, with the three title lines written over them and the prompt
// line still at the bottom.
TEST_F(EndToEnd, TitleStandsOverPriorContentShiftedUpOneRow) {
  PtySession session(options(4));  // a slower clock: the title stays for about a second
  // A terminal full of earlier output with a shell prompt on the last row.
  std::string prior;
  // Each line ends with a line feed, so 24 of them fill rows 1 to 24 and leave the prompt on row
  // 25.
  for (int row = 1; row <= 24; ++row) prior += "prior " + std::to_string(row) + "\r\n";
  prior += "$ sekundomer";
  session.prefill(prior);
  session.start({kProgram});
  ASSERT_TRUE(session.wait_until([&] { return shows_title(session); }, kWait))
      << session.screen().dump();

  // 26 entries let the index be the screen's row number, counted from 1; entry 0 is never
  // compared. Row 1 now holds "prior 2" and row 22 "prior 23"; "prior 1" is gone.
  std::vector<std::string> expected(26);
  for (int row = 1; row <= 22; ++row) expected[row] = "prior " + std::to_string(row + 1);
  // What stood left of the title must survive: "prior 10" is filled up to 31 columns, so the
  // title's first letter falls in column 32.
  expected[9] = padded(expected[9], 31) + "секундомер";
  expected[11] = padded(expected[11], 30) + "автор K.M.R.";
  expected[23] = padded("prior 24", 26) + "версия от 26.07.2006";
  // The shift opens a blank row between "prior 24", now on row 23, and the prompt line on row 25.
  expected[24] = "";
  expected[25] = "$ sekundomer";
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(session.row_text(row), expected[row]);
  }
  struct Title {
    int row, column;
  };
  // The first character of each title line: its column is one more than the padding used above, 31
  // + 1 = 32 on row 9.
  for (const Title t : {Title{9, 32}, Title{11, 31}, Title{23, 27}}) {
    SCOPED_TRACE("title row " + std::to_string(t.row));
    EXPECT_EQ(session.screen().colours(t.row, t.column).foreground, kYellowIndex);
    EXPECT_EQ(session.screen().colours(t.row, t.column).background, kBlackIndex);
  }
  EXPECT_FALSE(session.screen().cursor_visible()) << "the cursor shows while nothing is typed";
}

TEST_F(EndToEnd, InstructionScreenIsYellowOnBlackWithCyrillicText) {
  PtySession session(options());
  session.prefill("earlier output\r\n$ ");
  // An ASSERT that fails inside a helper returns from that helper only; this wrapper ends the test
  // too, so nothing below reads a screen without a prompt.
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  for (int row = 1; row <= 7; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(session.row_text(row), kInstructions[row - 1]);
  }
  // Read cell by cell because the blank after "ok" matters here, and row_text gives a row without
  // its trailing blanks.
  EXPECT_EQ(session.text_at(8, 1, 3), "ok ");
  for (int row = 9; row <= 25; ++row) EXPECT_EQ(session.row_text(row), "") << "row " << row;

  // Every cell of the cleared screen is black; every character is yellow.
  int yellow_cells = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const CellColours c = session.screen().colours(row, column);
      ASSERT_EQ(c.background, kBlackIndex) << "row " << row << " column " << column;
      // A blank cell shows no foreground, so only its background is checked.
      if (session.text_at(row, column, 1) != " ") {
        ASSERT_EQ(c.foreground, kYellowIndex) << "row " << row << " column " << column;
        ++yellow_cells;
      }
    }
  }
  // Keeps the colour check from passing on a nearly empty screen, where hardly any cell would have
  // been compared.
  EXPECT_GT(yellow_cells, 150);
  EXPECT_TRUE(session.screen().cursor_visible());
  EXPECT_EQ(session.screen().cursor(), (Position{8, 4}));
}

TEST_F(EndToEnd, TooSmallATerminalIsNamedAndTheProgramStartsOnceItIsLargeEnough) {
  SessionOptions o = options();
  o.rows = 20;
  o.columns = 60;
  PtySession session(o);
  session.start({kProgram});
  ASSERT_TRUE(session.wait_for_text(1, "80x25", kWait)) << session.screen().dump();
  session.pump(milliseconds(300));  // longer than the title would stand at this speed
  // Absence proves something only after the wait above, by which time a title wrongly drawn would
  // have appeared.
  for (int row = 1; row <= 20; ++row)
    EXPECT_EQ(session.row_text(row).find("секундомер"), std::string::npos)
        << "drawn on a terminal too small for it\n"
        << session.screen().dump();

  session.resize(25, 80);
  ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(session));
  EXPECT_EQ(session.row_text(3), kInstructions[2]);
  session.send(std::string("exit") + kEnter);
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
}

// The command prompt: typing, erasing and the exit command.

TEST_F(EndToEnd, ExitCommandEndsWithTheScreenKeptAndTheCursorShown) {
  struct Case {
    const char* typed;
    bool ends;
  };
  // Blanks before the word are skipped and a comma ends it, but a blank after it makes the line
  // something other than the command: "exit " leads on to the name prompt.
  const Case cases[] = {{"exit", true}, {"   exit", true}, {"exit,now", true}, {"exit ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    // A new directory for each case, so the check for secunda.txt can't find a file left by an
    // earlier one. Declared before the session, it is also destroyed after it.
    TempDir dir;
    SessionOptions o = options();
    o.working_directory = dir.path();
    PtySession session(o);
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string(c.typed) + kEnter);
    if (!c.ends) {
      EXPECT_TRUE(session.wait_for_text(1, kNamePrompt, kWait)) << session.screen().dump();
      continue;
    }
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_TRUE(status.finished && status.signal == 0 && status.exit_code == 0)
        << status.describe();
    for (int row = 1; row <= 7; ++row)
      EXPECT_EQ(session.row_text(row), kInstructions[row - 1]) << "row " << row;
    EXPECT_EQ(session.row_text(8), std::string("ok ") + c.typed);
    // The cursor is left at the start of the row below the typed line, so whatever is printed next
    // doesn't overwrite it.
    EXPECT_EQ(session.screen().cursor(), (Position{9, 1}));
    expect_terminal_restored(session);
    expect_no_error_report(session);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "secunda.txt"));
  }
}

TEST_F(EndToEnd, ErasingKeysGoBackAcrossAWrappedRow) {
  struct Case {
    const char* name;
    // A string, not a char, since Left arrow sends three bytes, the first being the same Esc that
    // blanks the line when sent alone.
    std::string key;
  };
  const Case cases[] = {
      {"Backspace (DEL)", std::string(1, kDelete)},
      {"Backspace (Ctrl-H)", std::string(1, kCtrlH)},
      {"Left arrow", std::string(1, kEsc) + "[D"},
  };
  // The prompt's 3 columns and 77 letters fill all 80, so the next character typed has to go to
  // row 9.
  const std::string first_row = "ok " + std::string(77, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(options());
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    session.send(std::string(77, 'a') + "bbb");
    // Text and cursor are awaited together, as the letters may be on the screen before the cursor
    // has reached its place.
    ASSERT_TRUE(session.wait_until(
        [&] {
          return session.row_text(9) == "bbb" && frame_ends_at(session, {9, 4});
        },
        kWait))
        << session.screen().dump();
    EXPECT_EQ(session.row_text(8), first_row);
    EXPECT_EQ(session.screen().cursor(), (Position{9, 4}));

    // Three keys take away "bbb" and the fourth the last "a" of the row above, leaving 79
    // characters on row 8 and the cursor in column 80.
    for (int i = 0; i < 4; ++i) session.send(c.key);
    ASSERT_TRUE(session.wait_until(
        [&] {
          return session.row_text(9).empty() && session.row_text(8) == first_row.substr(0, 79) &&
                 frame_ends_at(session, {8, 80});
        },
        kWait))
        << session.screen().dump();
    EXPECT_EQ(session.screen().cursor(), (Position{8, 80}));
    EXPECT_TRUE(session.screen().cursor_visible());

    // Esc blanks what is left; the line typed afterwards is all the editor holds.
    session.send(std::string(1, kEsc));
    ASSERT_TRUE(session.wait_until(
        [&] {
          return session.row_text(8) == "ok" && frame_ends_at(session, {8, 4});
        },
        kWait))
        << session.screen().dump();
    EXPECT_EQ(session.screen().cursor(), (Position{8, 4}));
    session.send(std::string("exit") + kEnter);
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_EQ(status.exit_code, 0) << status.describe() << "\n" << session.screen().dump();
  }
}

TEST_F(EndToEnd, KeysTypedDuringTheTitleAreKeptAndNotEchoedByTheTerminal) {
  PtySession session(options(4));
  session.start({kProgram});
  ASSERT_TRUE(session.wait_for_text(9, "секундомер", kWait)) << session.screen().dump();
  session.send(std::string("exit") + kEnter);
  // Gives an echo time to show up before the screen is searched for one.
  session.pump(milliseconds(200));
  // Shows that the search below still looks at the title. The offset counts from 0, so 31 is
  // column 32.
  ASSERT_EQ(session.row_text(9).find("секундомер"), 31u) << "the title is gone too early";
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(session.row_text(row).find("exit"), std::string::npos) << "echoed during the title\n"
                                                                     << session.screen().dump();

  // Nothing more is sent, so the program can end only through the keys typed during the title.
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe();
  EXPECT_EQ(session.row_text(8), "ok exit") << session.screen().dump();
}

}  // namespace
}  // namespace e2e
