// Timing runs on the fakes: the usage log byte for byte, the time lines, the mended faults.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "app/screen_texts.hpp"
#include "app/usage_log.hpp"
#include "core/cp866.hpp"
#include "fakes/scenario.hpp"

namespace {

using fakes::number_line;
using fakes::Scenario;
using fakes::text_line;
using platform::FileFailure;

// A timing run by `name` on `date`, stopped from outside after `ticks` ticks.
Scenario::End timing_run(Scenario& s, const std::string& name, const std::string& date, int ticks) {
  s.clock.stop_at_sleep(ticks);  // tick k ends with sleep k
  s.device.type("\r" + name + "\r" + date + "\r\r");
  return s.run();
}

const std::string kSeparator = text_line("~~~~~~~~~~");

TEST(UsageLog, TheWorkedExampleByteForByte) {
  Scenario first;
  EXPECT_TRUE(timing_run(first, "ivan", "01.02.2006", 76).stopped);  // logged 75 s last
  const std::string ivan = kSeparator + text_line("ivan") + text_line("01.02.2006") +
                           number_line("0") + number_line("1") + number_line("15");
  ASSERT_EQ(first.log(), ivan);
  EXPECT_EQ(ivan.size(), 46u);

  Scenario second;
  second.files.set_file("secunda.txt", ivan);
  EXPECT_TRUE(timing_run(second, "olga", "02.02.2006", 3701).stopped);  // logged 3700 s last
  const std::string both = kSeparator + text_line("ivan") + text_line("01.02.2006") +
                           text_line("0") + text_line("1") + text_line("15") + kSeparator +
                           text_line("olga") + text_line("02.02.2006") + number_line("1") +
                           number_line("1") + number_line("40");
  EXPECT_EQ(second.log(), both);
  EXPECT_EQ(both.size(), 98u);
}

TEST(UsageLog, LoadingGivesOneLineAFieldAndAMissingLogIsMadeEmpty) {
  Scenario s;
  app::ensure_log_exists(s.system);
  EXPECT_EQ(s.log(), "");
  EXPECT_TRUE(app::load_log_lines(s.system).empty());

  const std::string ivan = kSeparator + text_line("ivan") + text_line("01.02.2006") +
                           number_line("0") + number_line("1") + number_line("15");
  s.files.set_file("secunda.txt", ivan);
  app::append_record_header(s.system, "olga", "02.02.2006");
  EXPECT_EQ(s.log().size(), 82u);
  EXPECT_EQ(app::load_log_lines(s.system).size(), 9u);

  const std::string both = ivan + kSeparator + text_line("olga") + text_line("02.02.2006") +
                           number_line("1") + number_line("1") + number_line("40");
  s.files.set_file("secunda.txt", both);
  const app::LoadedLines lines = app::load_log_lines(s.system);
  std::vector<std::string> texts;
  for (const core::Text& line : lines) texts.emplace_back(line.view());
  EXPECT_EQ(texts, (std::vector<std::string>{"~~~~~~~~~~", "ivan", "01.02.2006", "0", "1", "15",
                                             "~~~~~~~~~~", "olga", "02.02.2006", "1", "1", "40"}));
  app::ensure_log_exists(s.system);  // an existing log is left as it is
  EXPECT_EQ(s.log(), both);
}

TEST(UsageLog, FirstTickCompletesTheRecordAndEachTickReplacesTheTime) {
  Scenario s;
  s.files.set_file("secunda.txt", "");
  std::string after_tick[3];
  s.clock.on_sleep = [&](int n) {
    if (n <= 2) after_tick[n] = s.log();
  };
  timing_run(s, "", "d", 3);
  const std::string header = kSeparator + text_line("") + text_line("d");
  EXPECT_EQ(after_tick[1], header + number_line("0") + number_line("0") + number_line("0"));
  EXPECT_EQ(after_tick[2], header + number_line("0") + number_line("0") + number_line("1"));
}

TEST(UsageLog, AnExistingLogIsFoundWithoutRegardToCaseAndKeepsItsName) {
  Scenario s;
  s.files.set_file("SECUNDA.TXT", "");
  timing_run(s, "a", "b", 1);
  EXPECT_EQ(s.files.names(), std::vector<std::string>{"SECUNDA.TXT"});
  EXPECT_NE(s.files.file("SECUNDA.TXT")->find("\"a\""), std::string::npos);
}

TEST(UsageLog, AHeaderOnlyRecordIsFollowedByTheNextRun) {
  Scenario s;
  const std::string header_only = kSeparator + text_line("ivan") + text_line("d1");
  s.files.set_file("secunda.txt", header_only);
  timing_run(s, "olga", "d2", 1);
  EXPECT_EQ(s.log(), header_only + kSeparator + text_line("olga") + text_line("d2") +
                         number_line("0") + number_line("0") + number_line("0"));
}

// Bytes after an end-of-file mark are read by nobody, and kept: each rewrite puts the mark and
// them back after the new data. A log whose last line is cut inside its quotes takes no record.
TEST(UsageLog, ADamagedLogIsNeverMadeWorse) {
  const std::string ivan = kSeparator + text_line("ivan") + text_line("d1") + number_line("0") +
                           number_line("0") + number_line("5");
  const std::string mark(1, core::kEofMark);
  const std::string olga = kSeparator + text_line("olga") + text_line("d2");
  struct Case {
    const char* name;
    std::string log;
    std::string after;  // the log after two ticks
    std::optional<int> error;
  };
  const std::string two_ticks = olga + number_line("0") + number_line("0") + number_line("1");
  const Case cases[] = {
      {"a mark with lines after it", ivan + mark + text_line("hidden") + "x",
       kSeparator + text_line("ivan") + text_line("d1") + text_line("0") + text_line("0") +
           text_line("5") + two_ticks + mark + text_line("hidden") + "x",
       std::nullopt},
      {"a mark at the end hides nothing, and goes", ivan + mark,
       kSeparator + text_line("ivan") + text_line("d1") + text_line("0") + text_line("0") +
           text_line("5") + two_ticks,
       std::nullopt},
      // What a run stopped while it made the log longer in place leaves: its last line feed a
      // mark, line feeds (or, after a power cut, zeros) behind it.
      {"a mark in place of the last line feed, with line feeds or zeros behind it",
       ivan.substr(0, ivan.size() - 1) + mark + "\n\n" + std::string(2, '\0'),
       kSeparator + text_line("ivan") + text_line("d1") + text_line("0") + text_line("0") +
           text_line("5") + two_ticks,
       std::nullopt},
      {"cut inside a quoted line", ivan + "\"ol", ivan + "\"ol", 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.files.set_file("secunda.txt", c.log);
    const Scenario::End end = timing_run(s, "olga", "d2", 2);
    if (c.error) {
      ASSERT_TRUE(end.outcome);
      EXPECT_EQ(end.outcome->exit_status, *c.error);
    } else {
      EXPECT_TRUE(end.stopped);
    }
    EXPECT_EQ(s.log(), c.after);
  }
}

TEST(UsageLog, TypedQuotesAndOverlongTextsCannotBreakTheLogsShape) {
  Scenario s;
  const std::string long_name(300, 'n');
  timing_run(s, "a\"b\"c", long_name, 1);
  EXPECT_EQ(s.log(), kSeparator + text_line("a'b'c") + text_line(std::string(254, 'n')) +
                         number_line("0") + number_line("0") + number_line("0"));
}

TEST(UsageLog, UntilTheFirstRewriteTheLogIsAsItWas) {
  // The header reaches the log with the first tick's rewrite, whole with its time lines: a
  // failing first rewrite, or a stop before it, leaves no header alone in the log.
  const std::string before = kSeparator + text_line("olga") + text_line("d") + number_line("0") +
                             number_line("0") + number_line("7");
  struct Case {
    const char* what;
    std::optional<FileFailure> commit_fault;
    int ticks;  // the clock stops the run at this sleep
  };
  const Case cases[] = {{"the first rewrite fails", FileFailure::kDataError, 1},
                        {"stopped at the first tick's sleep", std::nullopt, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.files.set_file("secunda.txt", before);
    if (c.commit_fault) s.files.fail_commit(*c.commit_fault);
    s.clock.stop_at_sleep(c.ticks);
    s.device.type("\rivan\rd\r\r");
    const auto end = s.run();
    if (c.commit_fault) {
      ASSERT_TRUE(end.outcome);
      EXPECT_EQ(end.outcome->exit_status, 72);
      EXPECT_EQ(s.log(), before);
    } else {
      EXPECT_TRUE(end.stopped);
      EXPECT_EQ(s.log(), before.substr(0, before.size() - 9) + text_line("0") + text_line("0") +
                             text_line("7") + kSeparator + text_line("ivan") + text_line("d") +
                             number_line("0") + number_line("0") + number_line("0"));
    }
  }
}

TEST(UsageLog, ASecondTimingRunOfTheLogIsRefusedAndLeavesItUntouched) {
  // Another process times on this log: this run stops with error 75 where it would append.
  const std::string before = kSeparator + text_line("olga") + text_line("d") + number_line("0") +
                             number_line("0") + number_line("7");
  Scenario s;
  s.files.set_file("secunda.txt", before);
  s.files.set_locked_elsewhere("SECUNDA.TXT");
  const auto end = timing_run(s, "ivan", "d", 3);
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 75);
  EXPECT_EQ(s.log(), before);
  EXPECT_EQ(s.files.write_count(), 0);
  EXPECT_EQ(s.row(8).substr(0, 22), "Error 75  at pgm-ctr: ");

  // A run of its own takes the lock before it writes.
  Scenario alone;
  timing_run(alone, "ivan", "d", 1);
  EXPECT_EQ(alone.files.locked(), std::set<std::string>{"SECUNDA.TXT"});
}

TEST(TimingLoop, TimeLinesFromRow7ScrollingFromThe18th) {
  Scenario s;
  timing_run(s, "ivan", "d", 20);
  // 20 lines from row 7: the 18th was printed on row 24 and scrolled; the last one is on row 23.
  EXPECT_EQ(s.row(23), " 0 : 0 : 19");
  EXPECT_EQ(s.row(22), " 0 : 0 : 18");
  EXPECT_EQ(s.row(24), "");
  EXPECT_EQ(s.row(4), " 0 : 0 : 0");
  EXPECT_EQ(s.system.screen.cursor(), (console::Cursor{24, 1}));
}

TEST(TimingLoop, HoursMinutesAndSecondsOfTheElapsedTime) {
  struct Case {
    std::int64_t elapsed;
    std::string line;
    std::string hours, minutes, seconds;
  };
  const Case cases[] = {
      {59, " 0 : 0 : 59", "0", "0", "59"},
      {60, " 0 : 1 : 0", "0", "1", "0"},
      {3599, " 0 : 59 : 59", "0", "59", "59"},
      {3600, " 1 : 0 : 0", "1", "0", "0"},
      {3661, " 1 : 1 : 1", "1", "1", "1"},
      {360000, " 100 : 0 : 0", "100", "0", "0"},
      {16'777'216, " 4660 : 20 : 16", "4660", "20", "16"},
      {16'777'300, " 4660 : 20 : 16", "4660", "20", "16"},  // the counter holds no more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    Scenario s;
    // Between the first and the second tick the process was stopped (or the machine slept)
    // until `elapsed` seconds after the start: the second tick shows the true time.
    s.clock.on_sleep = [&](int n) {
      if (n == 1) s.clock.jump(std::chrono::seconds(c.elapsed));
    };
    timing_run(s, "a", "b", 2);
    EXPECT_EQ(s.row(8), c.line);
    EXPECT_EQ(s.log().substr(s.log().rfind(text_line("b")) + text_line("b").size()),
              number_line(c.hours) + number_line(c.minutes) + number_line(c.seconds));
  }
}

TEST(TimingLoop, TheCounterStopsAt2To24) {
  Scenario s;
  s.clock.on_sleep = [&](int n) {
    if (n == 1) s.clock.jump(std::chrono::seconds(16'777'215));
  };
  timing_run(s, "a", "b", 4);
  EXPECT_EQ(s.row(8), " 4660 : 20 : 15");
  EXPECT_EQ(s.row(9), " 4660 : 20 : 16");
  EXPECT_EQ(s.row(10), " 4660 : 20 : 16");
}

TEST(TimingLoop, KeepsTrueTimeWithoutDrift) {
  Scenario s;
  timing_run(s, "a", "b", 3601);
  // 3601 ticks at whole seconds after the start: the last shows one hour.
  EXPECT_EQ(s.row(23), " 1 : 0 : 0");
  EXPECT_EQ(s.clock.waits.size(), 1u);  // only the title's wait counts clock ticks
}

TEST(TimingLoop, KeysTypedDuringTheRunHaveNoEffect) {
  Scenario s;
  s.clock.on_sleep = [&](int n) {
    if (n == 1) s.device.type("exit\r");
  };
  EXPECT_TRUE(timing_run(s, "a", "b", 3).stopped);
  EXPECT_EQ(s.row(9), " 0 : 0 : 2");
}

// A rewrite that fails at its write, whatever part of its bytes was taken, reports 61 and
// leaves the previous log whole.
TEST(Mends, ADiskFullAtAnyWriteOfARewriteLeavesTheLogWhole) {
  const std::string earlier = kSeparator + text_line("ivan") + text_line("01.02.2006") +
                              number_line("0") + number_line("1") + number_line("15");
  // The rewrite of 9 text lines and 3 number lines reaches the file system in one write, longer
  // than the earlier log.
  for (const std::size_t taken :
       {std::size_t{0}, std::size_t{1}, earlier.size() / 2, earlier.size()}) {
    SCOPED_TRACE(taken);
    Scenario s;
    s.files.set_file("secunda.txt", earlier);
    std::string after_first_tick;
    s.device.type("\rolga\r02.02.2006\r\r");
    s.clock.stop_at_sleep(3);
    // Let the first rewrite pass, then fail the nth write of the second.
    s.clock.on_sleep = [&](int n) {
      if (n == 1) {
        after_first_tick = s.log();
        s.files.fail_write(1, FileFailure::kDiskFull, taken);
      }
    };
    const auto end = s.run();
    ASSERT_TRUE(end.outcome);
    EXPECT_EQ(end.outcome->exit_status, 61);
    EXPECT_EQ(s.log(), after_first_tick);
    EXPECT_NE(s.row(9).find("Error 61"), std::string::npos);
  }
}

TEST(Mends, AReadOnlyLogFailsWith75AndIsLeftUntouched) {
  Scenario s;
  const std::string earlier = kSeparator + text_line("ivan") + text_line("d");
  s.files.set_file("secunda.txt", earlier);
  s.files.set_read_only("secunda.txt");
  const auto end = timing_run(s, "olga", "d", 1);
  ASSERT_TRUE(end.outcome);
  EXPECT_EQ(end.outcome->exit_status, 75);
  EXPECT_EQ(s.log(), earlier);
}

// The string space at the load of a timing run: 65,536 bytes less the 24 taken at start, the
// command text "x" (1 + 8), the user name "ab" (2 + 8), the empty date (0), and the 168 bytes of
// the file open for input: 65,325 for the loaded lines. The new header costs 18 + 10 + 0 = 28,
// leaving 65,297; a record of separator, "n", "d", "0", "0", "0" costs 18 + 5 x 9 = 63, so
// 1,036 records fit (65,268) and 1,037 do not (65,331).
TEST(Mends, ALogTooLargeForTheStringSpaceIsError14AndLeftAsItWas) {
  std::string record = kSeparator + text_line("n") + text_line("d") + text_line("0") +
                       text_line("0") + text_line("0");
  for (const int records : {1036, 1037}) {
    SCOPED_TRACE(records);
    Scenario s;
    std::string log;
    for (int i = 0; i < records; ++i) log += record;
    s.files.set_file("secunda.txt", log);
    s.clock.stop_at_sleep(1);
    s.device.type("x\rab\r\r\r");
    const auto end = s.run();
    if (records == 1036) {
      EXPECT_TRUE(end.stopped);
      EXPECT_EQ(s.log().size(), log.size() + 14 + 6 + 4 + 9);  // header and time lines
    } else {
      ASSERT_TRUE(end.outcome);
      EXPECT_EQ(end.outcome->exit_status, 14);
      EXPECT_EQ(s.log(), log);  // no header-only record left behind
    }
  }
}

TEST(Mends, ALogOf16384LinesIsError7AndLeftAsItWas) {
  struct Case {
    int lines;  // before this run's header
    int error;
  };
  for (const Case c : {Case{16'380, 0}, Case{16'381, 7}}) {
    SCOPED_TRACE(c.lines);
    Scenario s;
    std::string empties;  // empty lines cost no string space
    for (int i = 0; i < c.lines; ++i) empties += "\r\n";
    s.files.set_file("secunda.txt", empties);
    s.clock.stop_at_sleep(1);
    s.device.type("\r\r\r\r");
    const auto end = s.run();
    if (c.error == 0) {
      EXPECT_TRUE(end.stopped);  // 16,383 lines with the header: the most a list holds
    } else {
      ASSERT_TRUE(end.outcome);
      EXPECT_EQ(end.outcome->exit_status, c.error);
      EXPECT_EQ(s.log(), empties);
    }
  }
}

}  // namespace
