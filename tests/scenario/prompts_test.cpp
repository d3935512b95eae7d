// The title, the instruction screen, the command prompt and the timing-run prompts.
#include <gtest/gtest.h>

#include <string>

#include "app/screen_texts.hpp"
#include "fakes/scenario.hpp"

namespace {

using namespace app::texts;
using fakes::Scenario;

// Types keys into the whole program and reads back screen rows, colours, the log and the way the
// run ended. A run that gets as far as the timing is stopped by the clock; one that exits, fails
// or runs out of keys ends with an outcome. Rows and columns count from 1, so at(4, "ab") is three
// unknown cells and then ab, and the column must be at least 1.
std::string at(int column, std::string_view text) {
  return std::string(column - 1, fakes::ScreenFixture::kUnknown) + std::string(text);
}

TEST(Title, WrittenOverTheTerminalAndScrolledOneRowByTheVersionLine) {
  Scenario s;
  s.system.screen.start_at({25, 1});
  std::string title_rows[26];
  bool looked = false;
  s.clock.on_before_sleep([&] {
    // The rows are copied at the first sleep, because the instruction screen replaces the title
    // afterwards.
    if (looked) return;
    looked = true;
    for (int r = 1; r <= 25; ++r) title_rows[r] = s.row(r);
    EXPECT_EQ(s.system.screen.cursor(), (console::Cursor{24, 1}));
    EXPECT_FALSE(s.system.screen.cell(25, 1).known);  // row 25 is never scrolled
  });
  s.device.type("exit\r");
  s.run();
  ASSERT_TRUE(looked);
  // The scroll has already moved the text up one row: the version line found on row 23 was written
  // on row 24.
  EXPECT_EQ(title_rows[9], at(32, kTitle));
  EXPECT_EQ(title_rows[11], at(31, kAuthor));
  EXPECT_EQ(title_rows[23], at(27, kVersion));
  EXPECT_EQ(title_rows[24], "");  // the blank row the scroll brought in
  EXPECT_EQ(title_rows[10], "");  // what the terminal had, unknown to the program
  ASSERT_EQ(s.clock.waits.size(), 1u);
  EXPECT_EQ(s.clock.waits[0], 73);  // four seconds
}

TEST(Instructions, YellowOnBlackWithTheCommandPromptOnRow8) {
  Scenario s;
  s.device.type("exit\r");
  const auto end = s.run();
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 0);
  EXPECT_EQ(s.row(1), kInstructionStatistics.view());
  EXPECT_EQ(s.row(2), "");
  EXPECT_EQ(s.row(3), kInstructionExit.view());
  EXPECT_EQ(s.row(5), kInstructionMinimise1.view());
  EXPECT_EQ(s.row(6), kInstructionMinimise2.view());
  EXPECT_EQ(s.row(8), "ok exit");
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(s.system.screen.cell(r, 80).colour, (console::Colour{14, 0, false})) << r;
  }
  EXPECT_EQ(s.log(), "<missing>");  // exit touches no file
}

TEST(CommandPrompt, ExitVariants) {
  struct Case {
    std::string keys;
    bool ends;
  };
  // A comma ends the command, and leading blanks and quotes are dropped, but a trailing blank and
  // upper case count. A backspace takes the last key back: exit and a backspace leave exi, while
  // exx, a backspace and it leave exit.
  const Case cases[] = {
      {"exit\r", true},     {"   exit\r", true}, {"exit,now\r", true},
      {"\"exit\"\r", true}, {"exit \r", false},  {"EXIT\r", false},
      {"\r", false},        {"exit\b\r", false}, {"exx\bit\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Scenario s;
    s.device.type(c.keys);
    const auto end = s.run();
    ASSERT_TRUE(end.outcome);
    if (c.ends) {
      EXPECT_EQ(end.outcome->kind, app::Outcome::Kind::kExit);
      EXPECT_EQ(s.row(1), kInstructionStatistics.view());  // the screen stays as it is
    } else {
      // The name prompt followed; the keys then ran out.
      EXPECT_EQ(end.outcome->kind, app::Outcome::Kind::kInputClosed);
      EXPECT_EQ(s.row(1), kAskName.view());
    }
  }
}

TEST(CommandPrompt, ExitAtTheNameAndDatePromptsAndStatistikaAsADate) {
  // The first run exits at the name prompt, the second at the date prompt; neither has made the
  // log by then.
  for (const char* keys : {"x\rexit\r", "x\rivan\rexit\r"}) {
    SCOPED_TRACE(keys);
    Scenario s;
    s.device.type(keys);
    const auto end = s.run();
    ASSERT_TRUE(end.outcome);
    EXPECT_EQ(end.outcome->kind, app::Outcome::Kind::kExit);
    EXPECT_EQ(s.log(), "<missing>");
  }
  Scenario s;
  s.clock.stop_at_sleep(1);
  // As a date the word is plain text: it goes into the log, and the screen stays in text mode.
  s.device.type("x\rivan\rstatistika\r\r");
  EXPECT_TRUE(s.run().stopped);
  EXPECT_EQ(s.system.screen.mode(), console::Mode::kText);
  EXPECT_EQ(s.row(4), "statistika");
  EXPECT_NE(s.log().find("\"statistika\"\r\n"), std::string::npos);
}

TEST(TimingRunPrompts, LeadToTheSeparatorInTheColourOfTheClock) {
  // Midnight when the colour is drawn, after the title's wait: the generator seeded with 0 draws
  // 0, 0 and 13.
  Scenario s(fakes::kTicksPerDay - 73);
  s.clock.stop_at_sleep(1);
  // The first return is an empty command, enough to reach the name prompt; the last is an empty
  // start value, from which the clock shows 0 : 0 : 0.
  s.device.type("\rivan\r01.02.2006\r\r");
  EXPECT_TRUE(s.run().stopped);
  EXPECT_EQ(s.row(1), kAskName.view());
  EXPECT_EQ(s.row(2), "ivan");
  EXPECT_EQ(s.row(3), kAskDate.view());
  EXPECT_EQ(s.row(4), "01.02.2006");
  EXPECT_EQ(s.row(5), std::string(kStartPrompt.view()) + "?");
  EXPECT_EQ(s.row(6), kRecordSeparator.view());
  EXPECT_EQ(s.row(7), " 0 : 0 : 0");
  EXPECT_EQ(s.system.screen.cell(1, 1).colour.foreground, 13);
  // Column 2, because the clock's text begins with a blank.
  EXPECT_EQ(s.system.screen.cell(7, 2).colour.foreground, 13);
  EXPECT_EQ(s.system.screen.colour().background, 0);
}

TEST(TimingRunPrompts, AStartValueTooLargeForARealIsError6AndTouchesNoFile) {
  Scenario s;
  // 1E39 is beyond a single-precision number, whose largest is about 3.4E38.
  s.device.type("\rivan\rd\r1E39\r");
  const auto end = s.run();
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 6);
  EXPECT_EQ(s.log(), "<missing>");
  EXPECT_EQ(s.row(7).substr(0, 9), "Error 6  ");
  // Text that is no number, or only starts as one, is no error: the run goes on to the timing and
  // is stopped there.
  for (const char* start : {"abc\r", "12abc\r", "1,5\r", "\r"}) {
    SCOPED_TRACE(start);
    Scenario t;
    t.clock.stop_at_sleep(1);
    t.device.type(std::string("\rivan\rd\r") + start);
    EXPECT_TRUE(t.run().stopped);
  }
}

TEST(CommandPrompt, KeysTypedDuringTheTitleWaitAreTheFirstOfTheCommand) {
  Scenario s;
  bool typed = false;
  s.clock.on_before_sleep([&] {
    if (!typed) s.device.type("ex");  // typed while the title is shown
    typed = true;
  });
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    s.device.type("it\r");
  };
  const auto end = s.run();
  ASSERT_TRUE(end.outcome);
  // Had the early ex been lost, the command would be it and the run would go on to the name
  // prompt.
  EXPECT_EQ(end.outcome->kind, app::Outcome::Kind::kExit);
  EXPECT_EQ(s.row(8), "ok exit");
}

}  // namespace
