// Reliability of the real program when two timing runs meet on one log.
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
#include "support/strace.hpp"

namespace e2e {
namespace {

using namespace support;  // the suite's harness
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Two timing runs on one log

// The log `directory` holds after a timing run on kTwoRuns whose last time line showed `last`:
// empty when it is that run's whole rewrite (of `last` or the tick after), else what is wrong.
std::string logged_run_of(const fs::path& directory, const std::string& name,
                          const std::string& date, const PtySession& session) {
  const std::optional<Time> last = last_time_shown(session.screen());
  if (!last) return "the run showed no time line";
  const std::string prefix = rewritten(kTwoRuns) + header(name, date);
  const std::string log = read_file(directory / "secunda.txt");
  if (log == prefix + time_lines(*last) || log == prefix + time_lines(Time::of(last->total() + 1)))
    return {};
  return "not the whole record of the run that showed " + std::to_string(last->total()) +
         " s: " + printable(log);
}

// A second run started while a first one times on the same log stops with error 75 where it
// would append, and the log keeps the first run's record; a run started after the first was
// killed takes the lock the system dropped, and the log keeps both records.
TEST(ConcurrentRuns, OneTimingRunPerLog) {
  struct Case {
    const char* what;
    bool after_kill;  // the second run starts only after the first one is killed
  };
  const Case cases[] = {{"second started while the first runs", false},
                        {"second started after the first was killed", true}};
  int kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CaseResult outcome;
    TempDir dir;
    const fs::path log = dir.path() / "secunda.txt";
    write_bytes(log, as_written(kTwoRuns));
    PtySession first(options_in(dir.path(), 20));
    PtySession second(options_in(dir.path(), 20));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(first));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(first, "first", "01.01.2024"));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(second));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(second, "second", "02.01.2024"));
    first.send(std::string(1, kEnter));
    ASSERT_TRUE(first.wait_until([&] { return shows_time_at_least(first, 3); }, kWait));
    if (!c.after_kill) {
      second.send(std::string(1, kEnter));
      expect_error_end(second, 75);
      EXPECT_EQ(time_lines_shown(second), 0);
      // The statistics view takes no lock: it shows the log as the first run last wrote it.
      PtySession viewer(options_in(dir.path(), 20));
      ASSERT_NO_FATAL_FAILURE(start_to_prompt(viewer));
      viewer.send(std::string("statistika") + kEnter);
      EXPECT_TRUE(viewer.wait_until([&] { return shows_text(viewer, "first"); }, kWait))
          << viewer.screen().dump();
      const int shown = last_time_shown(first.screen())->total();
      ASSERT_TRUE(first.wait_until([&] { return shows_time_at_least(first, shown + 3); }, kWait));
      first.send(std::string(1, kInterruptKey));
      first.wait_exit(kWait);
      EXPECT_EQ(logged_run_of(dir.path(), "first", "01.01.2024", first), "");
    } else {
      first.send_signal(SIGKILL);
      first.wait_exit(kWait);
      ASSERT_EQ(logged_run_of(dir.path(), "first", "01.01.2024", first), "");
      const std::string after_first = read_file(log);
      const std::string prefix = rewritten(kTwoRuns) + header("first", "01.01.2024");
      const std::optional<int> first_time =
          logged_time(std::string_view(after_first).substr(prefix.size()));
      ASSERT_TRUE(first_time.has_value());
      second.send(std::string(1, kEnter));
      ASSERT_TRUE(second.wait_until([&] { return shows_time_at_least(second, 2); }, kWait))
          << second.screen().dump();
      second.send(std::string(1, kInterruptKey));
      second.wait_exit(kWait);
      std::vector<Record> three = kTwoRuns;
      three.push_back({"first", "01.01.2024", Time::of(*first_time)});
      const Time last = *last_time_shown(second.screen());
      const std::string expected = rewritten(three) + header("second", "02.01.2024");
      const std::string written = read_file(log);
      EXPECT_TRUE(written == expected + time_lines(last) ||
                  written == expected + time_lines(Time::of(last.total() + 1)))
          << printable(written);
    }
    EXPECT_FALSE(temporary_left(dir.path()));
    kept += outcome.passed();
  }
  std::cout << "[ together ] two runs on one log: " << std::size(cases) << " orders, " << kept
            << " kept every record whole\n";
}

// With a disk whose every fsync takes 1.5 s, a second run started meanwhile is refused at once
// (it neither waits for the first nor touches its temporary), and the first goes on unharmed.
TEST(ConcurrentRuns, ASlowDiskLetsNoSecondRunIn) {
  TempDir dir;
  TempDir traces;
  write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
  SessionOptions o = options_in(dir.path(), 20);
  o.environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // no leak check when traced
  PtySession first(o);
  PtySession second(options_in(dir.path(), 20));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(first));
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(first, "first", "01.01.2024"));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(second));
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(second, "second", "02.01.2024"));
  Strace strace(first.pid(), traces.path() / "trace", "fsync:delay_enter=1500000");
  if (!strace.attached(kWait)) GTEST_SKIP() << "strace cannot attach here";
  first.send(std::string(1, kEnter));
  first.pump(milliseconds(300));  // the first rewrite waits in its fsync now
  const auto asked = std::chrono::steady_clock::now();
  second.send(std::string(1, kEnter));
  expect_error_end(second, 75);
  const auto refused_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(refused_ms, 1000) << "the second run waited for the first";
  EXPECT_TRUE(
      first.wait_until([&] { return shows_time_at_least(first, 12); }, std::chrono::seconds(20)))
      << first.screen().dump();
  EXPECT_EQ(reported_error(first.screen()), 0) << first.screen().dump();
  first.send(std::string(1, kInterruptKey));
  first.wait_exit(std::chrono::seconds(10));
  strace.wait();
  EXPECT_EQ(logged_run_of(dir.path(), "first", "01.01.2024", first), "");
  std::cout << "[ together ] fsync held 1.5 s: the second run was refused in " << refused_ms
            << " ms; the first logged " << last_time_shown(first.screen())->total() << " s\n";
}

}  // namespace
}  // namespace e2e
