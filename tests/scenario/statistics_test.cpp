// The statistics view on the fakes: pages, bars, answers, the mended faults.
#include <gtest/gtest.h>

#include <string>

#include "app/screen_texts.hpp"
#include "fakes/scenario.hpp"
#include "files/files.hpp"

namespace {

using fakes::number_line;
using fakes::Scenario;
using fakes::text_line;

// Runs the program on fake files, clock, keyboard and screen, and checks what the statistics view
// shows for a given usage log. browse() puts the log in place, types the command and any answers,
// then runs the program to its end. Checks of a page in progress sit in on_keys_exhausted, called
// when the program wants input and the typed keys have run out; it looks at the screen and types
// the next answer, so it has to be set before the run. What outlasts the run, such as the exit
// status, the waits and the log bytes, is checked afterwards.
const std::string kSeparator = text_line("~~~~~~~~~~");

std::string record(const std::string& name, const std::string& date, const std::string& h,
                   const std::string& m, const std::string& s) {
  return kSeparator + text_line(name) + text_line(date) + text_line(h) + text_line(m) +
         text_line(s);
}

// The two records differ in form as in a real log: a rewrite turns the times of earlier records
// into quoted text lines, and only the newest record keeps bare number lines. The view has to read
// both.
const std::string kWorkedExample = record("ivan", "01.02.2006", "0", "1", "15") + kSeparator +
                                   text_line("olga") + text_line("02.02.2006") + number_line("1") +
                                   number_line("1") + number_line("40");

// The statistics view on `log` (none: a missing log) with the answers typed.
Scenario::End browse(Scenario& s, const std::optional<std::string>& log, const std::string& keys) {
  // With no log given the fake files stay as the caller left them, which lets a test prepare the
  // file itself.
  if (log) s.files.set_file("secunda.txt", *log);
  s.device.type("statistika\r" + keys);
  return s.run();
}

TEST(Statistics, TheWorkedExamplePage) {
  // The title wait of 73 ticks ends exactly at the day's end, so the colour is drawn at a known
  // time and can be checked as a number. Tests with another start time read the colour from a bar
  // pixel instead.
  Scenario s(fakes::kTicksPerDay - 73);  // midnight at the colour draw: colour 13
  std::vector<std::string> at_waits;
  s.clock.on_before_sleep([&] { at_waits.push_back(s.graphics_row(4)); });
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    EXPECT_EQ(s.graphics_row(1), "ivan");
    EXPECT_EQ(s.graphics_row(2), "01.02.2006");
    EXPECT_EQ(s.graphics_row(3), "0:1:15");
    EXPECT_EQ(s.graphics_row(4), "olga");
    EXPECT_EQ(s.graphics_row(5), "02.02.2006");
    EXPECT_EQ(s.graphics_row(6), "1:1:40");
    EXPECT_EQ(s.graphics_row(7), "zapisey bolshe net");
    EXPECT_EQ(s.graphics_row(8), "vyiti?");
    EXPECT_EQ(s.graphics_row(9), "y-vyhod iz programmy");
    EXPECT_EQ(s.graphics_row(10), "n-vyhod iz statistiki");
    EXPECT_EQ(s.system.screen.cursor(), (console::Cursor{11, 1}));
    // 75 seconds give a bar of length 1 (0 raised to 1); 3700 seconds give 47.
    EXPECT_TRUE(s.box_is(85, 0, 86, 41, 13));
    // One pixel right of the bar and, on the next line, one below it must be background; box_is
    // alone would also accept a bar that is too large.
    EXPECT_EQ(s.system.pixels.row(20)[87], 0);
    EXPECT_EQ(s.system.pixels.row(42)[85], 0);
    // Each record takes 49 pixel rows, so the second bar starts at 49. Length 47 runs from x = 85
    // to 132 inclusive.
    EXPECT_TRUE(s.box_is(85, 49, 132, 90, 13));
    EXPECT_EQ(s.system.pixels.row(60)[133], 0);
    s.device.type("y\r");
  };
  const auto end = browse(s, kWorkedExample, "");
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 0);
  // The title wait, then three seconds after each record.
  EXPECT_EQ(s.clock.waits, (std::vector<std::int64_t>{73, 55, 55}));
  // The end of the program returns to the text screen, cleared.
  EXPECT_EQ(s.system.screen.mode(), console::Mode::kText);
  EXPECT_EQ(s.row(1), "");
  EXPECT_EQ(s.log(), kWorkedExample);  // the view only reads
}

// A log that may not be written is shown all the same: the view only reads it, and only a missing
// log is made.
TEST(Statistics, AReadOnlyLogIsShown) {
  Scenario s;
  s.files.set_file("secunda.txt", kWorkedExample);
  s.files.set_read_only("secunda.txt");
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    EXPECT_EQ(s.graphics_row(1), "ivan");
    EXPECT_EQ(s.graphics_row(6), "1:1:40");
    EXPECT_EQ(s.graphics_row(7), "zapisey bolshe net");
    s.device.type("y\r");
  };
  // No log is passed because setting the file again would replace the one marked read-only above.
  const auto end = browse(s, std::nullopt, "");
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 0);
  EXPECT_EQ(s.log(), kWorkedExample);
  EXPECT_EQ(s.files.write_count(), 0);
}

TEST(Statistics, EmptyOrMissingLogSaysFailPust) {
  for (const std::optional<std::string>& log :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    Scenario s;
    s.device.on_keys_exhausted = [&] {
      s.device.on_keys_exhausted = nullptr;
      EXPECT_EQ(s.graphics_row(1), "fail pust");
      EXPECT_EQ(s.graphics_row(2), "vyiti?");
      s.device.type("y\r");
    };
    browse(s, log, "");
    EXPECT_EQ(s.log(), "");
  }
}

TEST(Statistics, AOneLineLogHasNoRecord) {
  Scenario s;
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    EXPECT_EQ(s.graphics_row(1), "zapisey bolshe net");
    s.device.type("y\r");
  };
  browse(s, text_line("~~~~~~~~~~"), "");
  // Only the title wait: the three seconds are spent per record shown, and a lone separator shows
  // none.
  EXPECT_EQ(s.clock.waits.size(), 1u);
}

TEST(Statistics, AFullPageThenYesShowsNoMoreRecordsOnACleanScreen) {
  std::string log;
  // Seven records of three text rows fill rows 1 to 21, which leaves row 22 for the prompt.
  for (int i = 0; i < 7; ++i) log += record("n" + std::to_string(i), "d", "0", "0", "0");
  Scenario s;
  int prompts = 0;
  s.device.on_keys_exhausted = [&] {
    ++prompts;
    if (prompts == 1) {
      EXPECT_EQ(s.graphics_row(19), "n6");
      EXPECT_EQ(s.graphics_row(22), "next(y/n)?");
      EXPECT_EQ(s.system.screen.cursor(), (console::Cursor{23, 1}));
      // The seventh bar starts at 6 x 49 = 294. Zero seconds still give a bar of length 1.
      EXPECT_TRUE(s.box_is(85, 294, 86, 335, s.system.pixels.row(0)[85]));
      s.device.type("y\r");
    } else if (prompts == 2) {
      EXPECT_EQ(s.graphics_row(1), "zapisey bolshe net");
      EXPECT_EQ(s.graphics_row(2), "vyiti?");
      EXPECT_EQ(s.system.pixels.row(0)[85], 0);  // the page was cleared
      s.device.type("y\r");
    }
  };
  const auto end = browse(s, log, "");
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(prompts, 2);
}

TEST(Statistics, AnswersOtherThanYOrNSayErrorAndAskAgain) {
  std::string log;
  // One record more than a page holds, so the answer "n" leaves the view with a record still
  // unshown.
  for (int i = 0; i < 8; ++i) log += record("n", "d", "0", "0", "0");
  // Only an exact lower-case "y" or "n" counts: capitals, longer words, a trailing space and an
  // empty line are all wrong answers.
  for (const char* wrong : {"Y", "yes", "y ", "", "no"}) {
    SCOPED_TRACE(wrong);
    Scenario s;
    int prompts = 0;
    s.device.on_keys_exhausted = [&] {
      ++prompts;
      if (prompts == 1) {
        s.device.type(std::string(wrong) + "\r");
      } else if (prompts == 2) {
        // On a full page the first prompt stood on row 22; the error is there now, so the page has
        // scrolled up.
        EXPECT_EQ(s.graphics_row(23), "next(y/n)?");
        EXPECT_EQ(s.graphics_row(22), "error");
        s.device.type("n\r");  // leaves the page: the exit menu on a cleared screen
      } else if (prompts == 3) {
        EXPECT_EQ(s.graphics_row(1), "vyiti?");
        s.device.type("maybe\r");
      } else if (prompts == 4) {
        // The menu takes rows 1 to 3 and the answer row 4, so the error lands on row 5 and the
        // menu starts again on row 6.
        EXPECT_EQ(s.graphics_row(5), "error");
        EXPECT_EQ(s.graphics_row(6), "vyiti?");
        s.device.type("n\r");
      } else if (prompts == 5) {
        EXPECT_EQ(s.graphics_row(1), "programmu nuzhno perezapustit'");
        EXPECT_EQ(s.graphics_row(2), "ok");
        // Any text will do here; the program then ends with status 0.
        s.device.type("whatever\r");
      }
    };
    const auto end = browse(s, log, "");
    ASSERT_TRUE(end.outcome);
    EXPECT_EQ(end.outcome->exit_status, 0);
    EXPECT_EQ(prompts, 5);
  }
}

TEST(Statistics, StatistikaAtTheNamePromptAlsoOpensTheView) {
  Scenario s;
  // The first Enter leaves the command prompt empty, so the word is typed at the name prompt.
  // browse() cannot be used, as it types the word at the command prompt.
  s.device.type("\rstatistika\r");
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    EXPECT_EQ(s.system.screen.mode(), console::Mode::kGraphics);
    EXPECT_EQ(s.graphics_row(1), "fail pust");
    s.device.type("y\r");
  };
  s.run();
}

TEST(Statistics, ARecordAfterAHeaderOnlyRecordIsReadShifted) {
  // Records are read as six lines by position, not by looking for separators. The first takes the
  // second separator as its hours, "olga" as its minutes and "02.02.2006" as its seconds; the
  // second then has only "1", "1" and "40" left.
  const std::string log = kSeparator + text_line("ivan") + text_line("01.02.2006") + kSeparator +
                          text_line("olga") + text_line("02.02.2006") + number_line("1") +
                          number_line("1") + number_line("40");
  Scenario s;
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    EXPECT_EQ(s.graphics_row(1), "ivan");
    // The bar has painted over the cell of column 11.
    EXPECT_EQ(s.graphics_row(3), "~~~~~~~~~~ olga:02.02.2006");  // 2.02 seconds: length 1
    EXPECT_TRUE(s.box_is(85, 0, 86, 41, s.system.pixels.row(0)[85]));
    EXPECT_EQ(s.system.pixels.row(20)[87], 0);
    // The next record starts at the first "1" line; its time lines lie past the end of the log
    // and read as empty texts: 0 seconds.
    EXPECT_EQ(s.graphics_row(4), "1");
    EXPECT_EQ(s.graphics_row(5), "40");
    EXPECT_EQ(s.graphics_row(6), "::");
    EXPECT_EQ(s.graphics_row(7), "zapisey bolshe net");
    s.device.type("y\r");
  };
  const auto end = browse(s, log, "");
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 0);
}

TEST(Statistics, ALongRecordDrawsABarToTheScreenEdgeInsteadOfFailing) {
  Scenario s;
  s.device.on_keys_exhausted = [&] {
    s.device.on_keys_exhausted = nullptr;
    EXPECT_TRUE(s.box_is(85, 0, 639, 41, s.system.pixels.row(0)[85]));
    // Without this, a blank screen would pass the box check, which takes its colour from the same
    // pixel.
    EXPECT_NE(s.system.pixels.row(0)[85], 0);
    s.device.type("y\r");
  };
  // 1000 hours are 3,600,000 seconds, far more than the 555 pixels from x = 85 to 639 can show.
  const auto end = browse(s, record("long", "d", "1000", "0", "0"), "");
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 0);
}

TEST(Statistics, AnErrorOnTheGraphicsScreenStaysVisibleOnTheTextScreen) {
  std::string log;
  // One line more than the 16,383 a list can hold.
  for (int i = 0; i < 16'384; ++i) log += "\r\n";
  Scenario s;
  const auto end = browse(s, log, "");
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 7);
  EXPECT_EQ(s.system.screen.mode(), console::Mode::kText);
  // Only the fixed start of the message is compared, not what follows it.
  EXPECT_EQ(s.row(2).substr(0, 21), "Error 7  at pgm-ctr: ");
  EXPECT_EQ(s.log(), log);
}

TEST(Statistics, LogsBeyondTheLimitsAreRefusedWithoutReadingThem) {
  // The counting pass stops at the first line the list cannot hold; a file longer than any the
  // limits can load is refused at its opening. Neither reads more than the limits can hold.
  struct Case {
    const char* what;
    std::string log;
    // Upper bound for the bytes read in the whole run. For the empty lines it is 16,384 lines of
    // two bytes, plus one block because reading goes by blocks; the file itself has 2,000,000
    // bytes.
    std::size_t most_read;
  };
  std::string lines;
  for (int i = 0; i < 1'000'000; ++i) lines += "\r\n";
  const Case cases[] = {
      {"a million empty lines", lines, 16'384 * 2 + files::Files::kBlockSize},
      {"longer than any loadable log",
       std::string(static_cast<std::size_t>(files::Files::kLongestInput) + 1, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    const auto end = browse(s, c.log, "");
    ASSERT_TRUE(end.outcome);
    EXPECT_EQ(end.outcome->exit_status, 7);
    std::size_t read = 0;
    for (const std::size_t size : s.files.read_sizes()) read += size;
    EXPECT_LE(read, c.most_read);
    EXPECT_EQ(s.log(), c.log);
  }
}

}  // namespace
