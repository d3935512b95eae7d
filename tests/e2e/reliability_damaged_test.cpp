// Reliability of the real program on damaged logs: each fixture shown safely and kept by a
// timing run, the size limits at their thresholds; and the checks the suite reads them with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialogue.hpp"
#include "harness.hpp"
#include "support/reliability_harness.hpp"

namespace e2e {
namespace {

using namespace support;  // the suite's harness
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Logs damaged by other means

// The suite's own reader of the log, on the reading rules' edge cases: what each byte string
// reads as, field by field ('|' between fields), and whether it ends in a field cut off.
TEST(LogReader, ReadsFieldsByTheFormatsRules) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* fields;
    int error;
  };
  const Case cases[] = {
      {"a record as a rewrite writes it",
       "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n15\r\n",
       "~~~~~~~~~~|ivan|01.02.2006|0|1|15", 0},
      {"a quote inside a text item", "\"a\"b\"\r\n", "a|b\"", 0},
      {"a comma inside quotes and outside", "\"a,b\"\r\na,b\r\n", "a,b|a|b", 0},
      {"blanks before a field skipped, after it kept", "  x  \r\n", "x  ", 0},
      {"CR LF CR LF: two empty fields", "\r\n\r\n", "|", 0},
      {"LF LF: one empty field", "\n\n", "", 0},
      {"text after a closing quote", "\"a\"b\r\n", "a|b", 0},
      {"a line of 300 letters", std::string(300, 'z') + "\r\n",
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz|"
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
       0},
      {"an end-of-file mark ends the data",
       "a\r\n\x1A"
       "b\r\n",
       "a", 0},
      {"an end-of-file mark first",
       "\x1A"
       "a\r\n",
       "", 0},
      {"an unquoted last field with no line end", "a\r\nb", "a", 62},
      {"a quoted last field with no line end", "a\r\n\"b\"", "a|b", 0},
      {"a quote left open", "\"olg", "", 62},
      {"blanks after the last line end", "a\r\n  ", "a", 62},
      {"a tab is no blank", "\tx\r\n", "\tx", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogFields read = read_fields(c.bytes);
    std::string joined;
    for (std::size_t i = 0; i < read.lines.size(); ++i)
      joined += (i > 0 ? "|" : "") + read.lines[i];
    EXPECT_EQ(printable(joined, 1000), printable(c.fields, 1000));
    EXPECT_EQ(read.error, c.error);
  }
  EXPECT_EQ(read_fields("\r\n\r\n").lines.size(), 2u);
  EXPECT_EQ(read_fields("\n\n").lines.size(), 1u);
}

// Records are read back from whole fields only.
TEST(LogReader, RecordsOnlyFromWholeRecords) {
  const std::optional<std::vector<LoggedRecord>> two =
      records_of(load_bytes(as_written(kTwoRuns)).lines);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].name, "olga");
  EXPECT_EQ((*two)[1].total(), 3600 + 60 + 40);
  EXPECT_FALSE(records_of({"~~~~~~~~~~", "a", "d", "0", "0"}).has_value());
  EXPECT_FALSE(records_of({"~~~~~~~~~~", "a", "d", "0", "-1", "0"}).has_value());
  EXPECT_FALSE(records_of({"----------", "a", "d", "0", "0", "0"}).has_value());
}

TEST(OutputScan, TellsWellFormedOutputFromRawControlBytes) {
  const std::string esc(1, kEsc);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t problems;
    int bells;
    int strings;
  };
  const Case cases[] = {
      {"text, CSI, ESC 7/8, CR LF BS",
       "ab\r\n\b" + esc + "[1;24r" + esc + "[?25h" + esc + "7" + esc + "8" + "Привет←", 0, 0, 0},
      {"a bell and a sixel string", "\a" + esc + "Pq#0;2;0;0;0~-" + esc + "\\", 0, 1, 1},
      {"OSC title", esc + "]0;pwned\a", 1, 1, 0},
      {"raw ESC of data", esc + "x", 1, 0, 0},
      {"form feed", "a\fb", 1, 0, 0},
      {"DEL", "a\x7f", 1, 0, 0},
      {"C1 CSI as UTF-8", "\xC2\x9B", 1, 0, 0},
      {"raw byte 9Bh",
       "\x9B"
       "31m",
       1, 0, 0},
      {"overlong in two bytes", "\xC0\xAF", 1, 0, 0},
      {"overlong in three bytes",
       "\xE0\x81\xBF"
       "a",
       1, 0, 0},
      {"a lone continuation byte",
       "a\x80"
       "b",
       1, 0, 0},
      {"string with a raw ESC inside", esc + "Pq" + esc + "[31m" + esc + "\\", 1, 0, 1},
      {"cut-off CSI", esc + "[12", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputScan scan = scan_output(c.bytes);
    EXPECT_EQ(scan.problems.size(), c.problems);
    EXPECT_EQ(scan.bells, c.bells);
    EXPECT_EQ(scan.strings, c.strings);
  }
}

std::string fixture(const char* name) {
  return read_file(kDamaged / name);
}

struct StatisticsEnd {
  ExitStatus status;
  OutputScan scan;
};

// The statistics view of `log` to its end: the page prompt answered n, the exit menu y. `check`
// looks at the screen once the view waits for an answer (or has ended).
StatisticsEnd view_statistics(const std::string& log, bool sixel,
                              const std::function<void(const PtySession&)>& check,
                              int speed = 100) {
  TempDir dir;
  write_bytes(dir.path() / "secunda.txt", log);
  SessionOptions o = options_in(dir.path(), speed);
  o.sixel = sixel;
  PtySession session(o);
  start_to_prompt(session);
  session.send(std::string("statistika") + kEnter);
  if (sixel) {
    // The texts are pixels here: the answers are typed ahead, which the line editor keeps.
    session.pump(milliseconds(1500));
    check(session);
    session.send(std::string("n") + kEnter + "y" + kEnter);
    StatisticsEnd end{session.wait_exit(kWait), scan_output(session.output())};
    EXPECT_GT(end.scan.strings, 0) << "no image was shown";
    EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == log)
        << "the statistics view wrote the log";
    return end;
  }
  // At the page prompt or the exit menu: keys typed from here on answer it.
  auto waiting = [&](const std::string& text) { return shows_text(session, text); };
  session.wait_until([&] { return waiting(kNextPage) || waiting(kLeaveStatistics); }, kWait);
  session.pump(milliseconds(50));
  check(session);
  if (shows_text(session, kNextPage)) {
    session.send(std::string("n") + kEnter);
    session.wait_until([&] { return waiting(kLeaveStatistics); }, kWait);
  }
  session.send(std::string("y") + kEnter);
  StatisticsEnd end{session.wait_exit(kWait), scan_output(session.output())};
  EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == log) << "the statistics view wrote the log";
  return end;
}

// A timing run on `log`: the log afterwards holds `lines` as text lines, then the new record.
void expect_timing_run_keeps(const std::string& log, const std::vector<std::string>& lines) {
  TempDir dir;
  write_bytes(dir.path() / "secunda.txt", log);
  PtySession session(options_in(dir.path(), 50));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
  session.send(std::string(1, kEnter));
  ASSERT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 1); }, kWait))
      << session.screen().dump();
  session.send(std::string(1, kInterruptKey));
  session.wait_exit(kWait);
  std::string prefix;
  for (const std::string& line : lines) prefix += text_line(line);
  prefix += header("tester", "01.02.2024");
  // Bytes from an end-of-file mark on, which no read returns, follow the new time lines as they
  // stood; a mark with nothing after it hides nothing and goes.
  const std::size_t mark = log.find(kEofMark);
  const std::string kept =
      mark != std::string::npos && mark + 1 < log.size() ? log.substr(mark) : std::string();
  const std::string written = read_file(dir.path() / "secunda.txt");
  const Time last = *last_time_shown(session.screen());
  EXPECT_TRUE(written == prefix + time_lines(last) + kept ||
              written == prefix + time_lines(Time::of(last.total() + 1)) + kept)
      << "the log after a timing run: " << printable(written, 400);
  const OutputScan scan = scan_output(session.output());
  EXPECT_EQ(scan.problems, std::vector<std::string>{});
  EXPECT_EQ(scan.bells, 0);
  EXPECT_EQ(scan.strings, 0);
}

TEST(DamagedLog, EachFixtureShowsSafelyAndKeepsItsLinesThroughATimingRun) {
  const std::string ivan = "~~~~~~~~~~|ivan|01.02.2006|0|0|15";
  struct Case {
    const char* file;
    bool sixel;
    std::vector<std::pair<int, std::string>> rows;  // the first ten cells of rows of the view
    int view_error;                                 // the error the view ends with, or 0
    int bells;                                      // beeps the view sounds (bytes 7 shown)
    const char* lines;  // the lines a run keeps, split at '|'; null: what the file layer reads
  };
  const Case cases[] = {
      {"control_bytes.txt",
       false,
       {{1, "bellbell  "},
        {4, "tab     ta"},
        {7, "esc←[31mre"},
        {10, "title←]0;p"},
        {13, "clip←]52;c"},
        {16, "move←[H←[2"},
        {19, "dcs←Pq#0;2"},
        {20, "apc←_Gi=1;"}},
       0,
       3,
       nullptr},
      {"control_bytes.txt", true, {}, 0, 3, nullptr},
      {"form_feed.txt",
       false,
       {{1, "after     "}, {2, "01.02.2006"}, {3, "0:0:5     "}},
       0,
       0,
       nullptr},
      {"cp866.txt",
       false,
       {{1, "Иван Петро"},
        {2, "01.02.2006"},
        {3, "1:2:3     "},
        {4, "Ёжик      "},
        {5, "январь    "},
        {6, "0:0:5     "}},
       0,
       0,
       nullptr},
      {"long_line.txt",
       false,
       {{1, "          "},
        {2, std::string(10, 'a')},
        {5, std::string(10, 'a')},
        {6, std::string(10, 'a')},
        {7, "01.02.2006"},
        {8, kNoMoreRecords.substr(0, 10)}},
       0,
       0,
       nullptr},
      {"quote_inside.txt",
       false,
       {{1, "iv        "}, {2, "an\"       "}, {3, "01.02.2006"}},
       0,
       0,
       nullptr},
      {"eof_mark_inside.txt",
       false,
       {{1, "ivan      "}, {3, "0:0:15    "}, {4, kNoMoreRecords.substr(0, 10)}},
       0,
       0,
       nullptr},
      {"eof_mark_at_end.txt", false, {{1, "ivan      "}, {3, "0:0:15    "}}, 0, 0, nullptr},
      {"no_final_line_end.txt", false, {}, 62, 0, ivan.c_str()},
      {"no_final_line_end_quoted.txt",
       false,
       {{1, "ivan      "}, {3, "0:0:15    "}},
       0,
       0,
       nullptr},
      {"huge_time.txt", false, {}, 6, 0, nullptr},
      {"odd_numbers.txt",
       false,
       {{1, "neg       "}, {3, "0:0:-5    "}, {6, "&HFFFF:0:5"}, {9, "99999:0:5 "}},
       0,
       0,
       nullptr},
  };
  int safe = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.sixel ? " (sixel view)" : " (cell view)"));
    const CaseResult outcome;
    const std::string log = fixture(c.file);
    ASSERT_FALSE(log.empty());
    const StatisticsEnd end = view_statistics(log, c.sixel, [&](const PtySession& session) {
      for (const auto& [row, text] : c.rows)
        EXPECT_EQ(session.text_at(row, 1, 10), text) << "row " << row << "\n"
                                                     << session.screen().dump();
    });
    if (c.view_error != 0) {
      EXPECT_EQ(end.status.exit_code, c.view_error) << end.status.describe();
    } else {
      EXPECT_TRUE(end.status.finished && end.status.exit_code == 0) << end.status.describe();
    }
    EXPECT_EQ(end.scan.problems, std::vector<std::string>{});
    EXPECT_EQ(end.scan.bells, c.bells) << "beeps";
    if (!c.sixel) {
      EXPECT_EQ(end.scan.strings, 0) << "image strings in the cell view";
    }

    std::vector<std::string> lines;
    if (c.lines != nullptr) {
      std::istringstream parts(c.lines);
      for (std::string part; std::getline(parts, part, '|');) lines.push_back(part);
    } else {
      const LogFields loaded = load_bytes(log);
      ASSERT_EQ(loaded.error, 0);
      lines = loaded.lines;
    }
    if (!c.sixel) {
      ASSERT_NO_FATAL_FAILURE(expect_timing_run_keeps(log, lines));
    }
    safe += outcome.passed();
  }
  std::cout << "[ damaged  ] fixtures: " << std::size(cases) << " cases, " << safe
            << " shown safely and kept by a timing run\n";
}

std::string empty_lines(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += "\r\n";
  return log;
}

// `records` records of separator, "n", "d", 0, 0, 0 (63 bytes of string space each: 18 for the
// separator, 9 for each other line), then one line of `last` letters (last + 8 bytes).
std::string filling_log(int records, std::size_t last) {
  std::string log;
  for (int i = 0; i < records; ++i)
    log += header("n", "d") + text_line("0") + text_line("0") + text_line("0");
  return log + text_line(std::string(last, 'z'));
}

// The limits on a log's size, at their thresholds. The string space for the loaded lines is
// 65,536 bytes less 24 taken at start and 168 for the file being read, less what the program
// holds then. In the statistics view that is the command text "statistika" (18): 65,326 bytes,
// so 1,036 records (65,268) and a line of 50 letters (58) fit exactly, and 51 letters do not. In a
// timing run it is the name "tester" (14), the date "01.02.2024" (18) and the new header
// (18 + 14 + 18): 65,262 bytes, so 1,035 records (65,205) and a line of 49 letters (57) fit,
// and 50 do not. The list of loaded lines holds 16,383 lines; empty lines cost no string space.
TEST(DamagedLog, SizeLimitsAtTheirThresholds) {
  struct Case {
    const char* name;
    std::string log;
    bool statistics;
    int error;
  };
  const Case cases[] = {
      {"16,383 lines, statistics view", empty_lines(16'383), true, 0},
      {"16,384 lines, statistics view", empty_lines(16'384), true, 7},
      {"16,380 lines and a new header, timing run", empty_lines(16'380), false, 0},
      {"16,381 lines and a new header, timing run", empty_lines(16'381), false, 7},
      {"string space just full, statistics view", filling_log(1036, 50), true, 0},
      {"string space one byte over, statistics view", filling_log(1036, 51), true, 14},
      {"string space just full, timing run", filling_log(1035, 49), false, 0},
      {"string space one byte over, timing run", filling_log(1035, 50), false, 14},
  };
  int held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseResult outcome;
    if (c.statistics) {
      const StatisticsEnd end = view_statistics(c.log, false, [](const PtySession&) {});
      EXPECT_TRUE(end.status.finished && end.status.exit_code == c.error) << end.status.describe();
      EXPECT_EQ(end.scan.problems, std::vector<std::string>{});
    } else if (c.error == 0) {
      const LogFields loaded = load_bytes(c.log);
      ASSERT_EQ(loaded.error, 0);
      ASSERT_NO_FATAL_FAILURE(expect_timing_run_keeps(c.log, loaded.lines));
    } else {
      TempDir dir;
      write_bytes(dir.path() / "secunda.txt", c.log);
      PtySession session(options_in(dir.path(), 50));
      ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
      ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
      session.send(std::string(1, kEnter));
      expect_error_end(session, c.error);
      EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == c.log) << "the log was changed";
    }
    held += outcome.passed();
  }
  std::cout << "[ damaged  ] size limits: " << std::size(cases) << " cases, " << held
            << " at their thresholds\n";
}

}  // namespace
}  // namespace e2e
