// Reliability of the real program on odd terminals: resizes below 80x25 and back on every
// screen, and runs with no terminal at all.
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
#include "support/directory_watch.hpp"
#include "support/log_reader.hpp"
#include "support/reliability_harness.hpp"

namespace e2e {
namespace {

using namespace support;  // the suite's harness
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Resizes

std::vector<std::string> rows_of(const PtySession& session) {
  std::vector<std::string> rows;
  for (int row = 1; row <= session.screen().rows(); ++row) rows.push_back(session.row_text(row));
  return rows;
}

// On every screen the terminal shrinks below 80x25, then grows back: while small it shows the
// notice alone, and once large again the screen the program had, drawn anew.
TEST(Resize, SmallerThan80x25AndBackOnEveryScreen) {
  const std::string notice = "программе нужен терминал не меньше 80x25, а этот 60x20.";
  int redrawn = 0, tried = 0;
  for (const ScreenCase& screen : kScreens) {
    if (screen.sixel) continue;  // images are not text: the cell view stands for the views
    SCOPED_TRACE(screen.name);
    const CaseResult outcome;
    ++tried;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    // Slower where the screen stands for a while only (the title, a record's pause).
    PtySession session(options_in(dir.path(), screen.speed == 4 ? 2 : screen.speed));
    session.start({kProgram});
    ASSERT_NO_FATAL_FAILURE(screen.reach(session));
    session.pump(milliseconds(60));
    const std::vector<std::string> before = rows_of(session);

    session.resize(20, 60);
    EXPECT_TRUE(session.wait_until([&] { return session.row_text(1) == notice; }, kWait))
        << session.screen().dump();
    session.pump(milliseconds(60));
    for (int row = 2; row <= 20; ++row)
      EXPECT_EQ(session.row_text(row), "") << "drawn on a small terminal, row " << row << "\n"
                                           << session.screen().dump();

    session.resize(25, 80);
    if (screen.timing) {
      // The prompts above the time lines, and the time lines one after another below them.
      EXPECT_TRUE(session.wait_until([&] { return session.row_text(6) == kSeparator; }, kWait))
          << session.screen().dump();
      session.pump(milliseconds(60));
      for (int row = 1; row <= 5; ++row) EXPECT_EQ(session.row_text(row), before[row - 1]);
      const int last = last_time_shown(session.screen())->total();
      for (int second = 0; second <= last; ++second)
        EXPECT_EQ(session.row_text(7 + second),
                  " " + std::to_string(0) + " : 0 : " + std::to_string(second));
    } else {
      EXPECT_TRUE(session.wait_until([&] { return rows_of(session) == before; }, kWait))
          << "not drawn again\n"
          << session.screen().dump();
    }
    session.send(std::string(1, kInterruptKey));
    session.wait_exit(kWait);
    expect_terminal_restored(session, false);
    redrawn += outcome.passed();
  }
  std::cout << "[ resize   ] " << tried << " screens, " << redrawn
            << " showed the notice and then their screen again\n";
}

// ---------------------------------------------------------------------------------------------
// No terminal

// The program started by a shell with its keys from a pipe and its output into a file.
PipeRun run_in_shell(const std::string& script, const fs::path& directory, int speed,
                     milliseconds timeout = kWait) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  const std::vector<std::string> command = wrapped({kProgram});
  argv.insert(argv.end(), command.begin(), command.end());
  return run_without_terminal(argv, "", directory, environment_with_speed(speed), timeout);
}

// The prompts of the statistics view, and a timing run, without a terminal.
TEST(NoTerminal, EndOfInputAtTheStatisticsPromptsEndsAsClosingTheConsole) {
  std::vector<Record> eight_runs;
  for (int i = 0; i < 8; ++i) eight_runs.push_back({"r" + std::to_string(i), "d", {0, 0, i}});
  struct Case {
    const char* prompt;
    std::vector<Record> log;
    const char* keys;
    int signal;             // the program ends by this signal, or
    int exit_code;          // with this status
    const char* last_text;  // the last prompt shown
  };
  const Case cases[] = {
      {"page prompt", eight_runs, "statistika\\n", SIGHUP, 0, "next(y/n)?"},
      {"exit menu", kTwoRuns, "statistika\\n", SIGHUP, 0, "n-vyhod iz statistiki"},
      {"restart notice", kTwoRuns, "statistika\\nn\\n", SIGHUP, 0,
       "programmu nuzhno perezapustit'"},
      {"every answer given", eight_runs, "statistika\\nmaybe\\nn\\ny\\n", 0, 0, "vyiti?"},
  };
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    const CaseResult outcome;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(c.log));
    const PipeRun run = run_in_shell(
        std::string("printf '") + c.keys + "' | \"$@\" > out; echo $? > status", dir.path(), 200);
    EXPECT_TRUE(run.status.finished) << run.status.describe();
    const int expected = c.signal != 0 ? 128 + c.signal : c.exit_code;
    EXPECT_EQ(read_file(dir.path() / "status"), std::to_string(expected) + "\n");
    const std::string out = read_file(dir.path() / "out");
    const OutputScan scan = scan_output(out);
    EXPECT_EQ(scan.problems, std::vector<std::string>{});
    // The prompt was on the screen before the end cleared it; the terminal is put back.
    Screen screen(25, 80);
    bool prompted = false;
    for (std::size_t at = 0; at < out.size(); at += 64) {
      screen.feed(std::string_view(out).substr(at, 64));
      prompted = prompted || screen.dump().find(c.last_text) != std::string::npos;
    }
    EXPECT_TRUE(prompted) << "never showed " << c.last_text;
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_TRUE(screen.pen_is_default());
    EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == as_written(c.log));
    ended += outcome.passed();
  }
  std::cout << "[ no tty   ] statistics prompts: " << std::size(cases) << " cases, " << ended
            << " ended as they should with the log untouched\n";
}

// Whether the log's 18th line, the seconds of the new run, is at least 1: the run has started
// and logged a tick.
bool log_shows_a_second(const fs::path& directory) {
  const LogFields fields = read_fields(read_file(directory / "secunda.txt"));
  if (fields.lines.size() < 18) return false;
  const std::string& seconds = fields.lines[17];
  return !seconds.empty() && std::all_of(seconds.begin(), seconds.end(), ::isdigit) &&
         std::stoi(seconds) >= 1;
}

TEST(NoTerminal, ATimingRunFromAPipeLogsItsTimeAndEndsByItsSignal) {
  struct Case {
    const char* output;
  };
  int logged = 0;
  for (const Case c : {Case{"out"}, Case{"/dev/full"}}) {
    SCOPED_TRACE(std::string("output to ") + c.output);
    const CaseResult outcome;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    // The keys run out during the run, which reads none; SIGTERM ends it once the log shows a
    // second, whatever the machine's speed.
    std::thread terminator([&dir] {
      const fs::path pid_file = dir.path() / "pid";
      (void)wait_for_directory_state(
          dir.path(), [&] { return fs::exists(pid_file) && log_shows_a_second(dir.path()); },
          kWait);
      const std::string pid = read_file(pid_file);
      if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    });
    const PipeRun run = run_in_shell(
        std::string("printf '\\nivan\\n03.03.2024\\n\\n' | \"$@\" > ") + c.output +
            " & pid=$!; echo $pid > pid.new; mv pid.new pid; wait $pid; echo $? > status",
        dir.path(), 20, 2 * kWait);
    terminator.join();
    EXPECT_TRUE(run.status.finished) << run.status.describe();
    EXPECT_EQ(read_file(dir.path() / "status"), std::to_string(128 + SIGTERM) + "\n");
    const LogFields loaded = load_log(dir.path());
    ASSERT_EQ(loaded.error, 0);
    ASSERT_EQ(loaded.lines.size(), 18u);
    EXPECT_EQ(loaded.lines[13], "ivan");
    // Up to 30 seconds of the fast clock, less the start (slow under valgrind).
    const int seconds = std::stoi(loaded.lines[17]);
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 31);
    if (std::string(c.output) == "out") {
      const std::string out = read_file(dir.path() / "out");
      EXPECT_EQ(scan_output(out).problems, std::vector<std::string>{});
      Screen screen(25, 80);
      screen.feed(out);
      const std::optional<Time> last = last_time_shown(screen);
      ASSERT_TRUE(last.has_value()) << screen.dump();
      EXPECT_TRUE(last->total() == seconds || last->total() + 1 == seconds)
          << "the file shows " << last->total() << " s, the log holds " << seconds;
    }
    logged += outcome.passed();
  }
  std::cout << "[ no tty   ] timing runs from a pipe: 2 cases, " << logged
            << " logged their time\n";
}

}  // namespace
}  // namespace e2e
