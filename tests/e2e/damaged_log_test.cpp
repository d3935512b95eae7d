// Logs as they are found: one the statistics view cannot read is refused by a timing run with the
// view's own error before anything is written; one that may not be written is still shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "dialogue.hpp"
#include "harness.hpp"
#include "support/immutable_file.hpp"
#include "support/reliability_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs the program in a pseudo-terminal against logs prepared in a temporary directory. Damaged
// logs go first to the statistics view and then to a timing run, and both must end with error 62
// while the log keeps its bytes. A log made immutable must still open in the view and end
// normally. The sessions of a case share one directory, so the second meets whatever the first
// left there.
SessionOptions fast_in(const fs::path& directory) {
  SessionOptions o;
  o.working_directory = directory;
  o.environment.push_back("SEKUNDOMER_TEST_SPEED=50");
  return o;
}

std::string text_line(const std::string& text) {
  return "\"" + text + "\"\r\n";
}

TEST(DamagedLog, ALogCutInsideAQuotedLineIsRefusedByATimingRunAsByTheView) {
  // A complete record comes first, so the damage lies only in what follows it.
  const std::string ivan =
      text_line("~~~~~~~~~~") + text_line("ivan") + text_line("01.02.2006") + "0\r\n0\r\n15\r\n";
  struct Case {
    const char* name;
    std::string log;
  };
  const Case cases[] = {
      {"cut inside a name", ivan + text_line("~~~~~~~~~~") + "\"olg"},
      {"cut inside a name after its line end", ivan + "\"olg\r\n"},
      {"a quoted line of 253 letters without its closing quote",
       ivan + "\"" + std::string(253, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = dir.path() / "secunda.txt";
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the program starts; binary mode keeps them exact.
    std::ofstream(log, std::ios::binary) << c.log;

    PtySession view(fast_in(dir.path()));
    // An ASSERT inside a helper returns only from that helper; this wrapper stops the test too.
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(view));
    view.send(std::string("statistika") + kEnter);
    const ExitStatus viewed = view.wait_exit(kWait);
    EXPECT_EQ(viewed.exit_code, 62) << viewed.describe();
    EXPECT_EQ(support::reported_error(view.screen()), 62) << view.screen().dump();

    PtySession run(fast_in(dir.path()));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(run));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(run, "tester", "01.02.2024"));
    run.send(std::string(1, kEnter));
    const ExitStatus ran = run.wait_exit(kWait);
    EXPECT_EQ(ran.exit_code, 62) << ran.describe();
    EXPECT_EQ(support::reported_error(run.screen()), 62) << run.screen().dump();
    EXPECT_TRUE(read_file(log) == c.log) << "the log was written";
    // Counts directory entries, so a stray temporary or backup file would fail the case.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2)
        << "the log and its lock file alone";
  }
}

TEST(ReadOnlyLog, TheStatisticsViewShowsIt) {
  TempDir dir;
  const fs::path log = dir.path() / "secunda.txt";
  const std::string ivan =
      text_line("~~~~~~~~~~") + text_line("ivan") + text_line("01.02.2006") + "0\r\n1\r\n15\r\n";
  std::ofstream(log, std::ios::binary) << ivan;
  // Declared after dir and so destroyed before it: an immutable file cannot be deleted with its
  // directory.
  const support::Immutable immutable(log);
  if (!immutable.set()) GTEST_SKIP() << "chattr +i needs root and a file system that has it";
  PtySession view(fast_in(dir.path()));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(view));
  view.send(std::string("statistika") + kEnter);
  // One record fills rows 1 to 3 (name, date, time), which puts the closing notice on row 4.
  ASSERT_TRUE(view.wait_for_text(4, "zapisey bolshe net", kWait)) << view.screen().dump();
  EXPECT_EQ(view.text_at(1, 1, 10), "ivan      ");
  EXPECT_EQ(view.text_at(3, 1, 10), "0:1:15    ");
  view.send(std::string("y") + kEnter);
  const ExitStatus ended = view.wait_exit(kWait);
  EXPECT_TRUE(ended.finished && ended.exit_code == 0) << ended.describe();
  EXPECT_TRUE(read_file(log) == ivan);
}

}  // namespace
}  // namespace e2e
