// Reliability of the real program against the signals that end or stop it: the break key,
// hang-ups, quit and terminate on every screen, the terminal closed, Ctrl-Z and fg, and the keys
// typed meanwhile, which never reach the shell.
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
// Signals on every screen

// The shell around the program keeps the terminal modes from before and after it and the
// program's status; its traps are handlers, which the program does not inherit.
std::vector<std::string> in_recording_shell(const std::vector<std::string>& program) {
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "ulimit -c 0; stty -a > before.txt; trap : INT QUIT HUP TERM; "
                                   "\"$@\"; echo $? > status.txt; stty -a > after.txt",
                                   "sh"};
  const std::vector<std::string> command = wrapped(program);
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The log after a signal on `screen`: untouched, or for a timing run a whole record whose time
// is the last shown or the one after it.
void expect_log_whole(const fs::path& directory, const ScreenCase& screen, const Screen& shown) {
  const std::string log = read_file(directory / "secunda.txt");
  if (!screen.timing) {
    EXPECT_EQ(log, as_written(kTwoRuns)) << "the log was changed";
    return;
  }
  const std::optional<Time> last = last_time_shown(shown);
  ASSERT_TRUE(last.has_value()) << shown.dump();
  const std::string prefix = rewritten(kTwoRuns) + header("ivan", "03.03.2024");
  const bool whole =
      log == prefix + time_lines(*last) || log == prefix + time_lines(Time::of(last->total() + 1));
  EXPECT_TRUE(whole) << printable(log);
}

std::set<std::string> words_of(const std::string& text) {
  std::istringstream words(text);
  return {std::istream_iterator<std::string>(words), {}};
}

void expect_cooked(const std::string& stty) {
  const std::set<std::string> settings = words_of(stty);
  for (const char* mode : {"icanon", "echo", "isig", "ixon", "icrnl", "opost"})
    EXPECT_EQ(settings.count(mode), 1u) << mode << " is off\n" << stty;
}

enum class Delivery { kKey, kSignal };
struct SignalCase {
  const char* name;
  int signal;
  Delivery delivery;
  std::string key;
};

// The program, under the recording shell, gets the signal on every screen in `screens`.
void signal_on_screens(const SignalCase& c, const std::vector<const ScreenCase*>& screens) {
  int ended = 0;
  for (const ScreenCase* screen : screens) {
    SCOPED_TRACE(std::string(c.name) + " on the " + screen->name);
    const CaseResult outcome;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    SessionOptions o = options_in(dir.path(), screen->speed);
    o.sixel = screen->sixel;
    PtySession session(o);
    session.start(in_recording_shell({kProgram}));
    ASSERT_NO_FATAL_FAILURE(screen->reach(session));
    if (c.delivery == Delivery::kKey) {
      session.send(c.key);
    } else {
      // To the process group, as the terminal sends it; the shell's trap keeps the shell.
      ::kill(-session.pid(), c.signal);
    }
    const ExitStatus status = session.wait_exit(kWait);
    ASSERT_TRUE(status.finished) << status.describe();
    EXPECT_EQ(read_file(dir.path() / "status.txt"), std::to_string(128 + c.signal) + "\n")
        << "the program did not end by the signal";
    const std::string before = read_file(dir.path() / "before.txt");
    const std::string after = read_file(dir.path() / "after.txt");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after, before) << "the terminal modes differ from the shell's";
    expect_cooked(after);
    expect_terminal_restored(session, screen->sixel);
    EXPECT_EQ(reported_error(session.screen()), 0) << session.screen().dump();
    expect_log_whole(dir.path(), *screen, session.screen());
    ended += outcome.passed();
  }
  std::cout << "[ signals  ] " << c.name << ": " << screens.size() << " screens, " << ended
            << " restored with the log whole\n";
}

std::vector<const ScreenCase*> all_screens() {
  std::vector<const ScreenCase*> out;
  for (const ScreenCase& s : kScreens) out.push_back(&s);
  return out;
}

std::vector<const ScreenCase*> some_screens() {
  std::vector<const ScreenCase*> out;
  for (const ScreenCase& s : kScreens) {
    const std::string name = s.name;
    if (name == "command prompt" || name == "timing run" || name == "statistics view, exit menu")
      out.push_back(&s);
  }
  return out;
}

TEST(Signals, BreakKeyOnEveryScreen) {
  signal_on_screens({"break key (Ctrl-C)", SIGINT, Delivery::kKey, std::string(1, kInterruptKey)},
                    all_screens());
}

TEST(Signals, HangUpOnEveryScreen) {
  signal_on_screens({"hang-up (SIGHUP)", SIGHUP, Delivery::kSignal, {}}, all_screens());
}

TEST(Signals, QuitKeyAndTerminate) {
  signal_on_screens({"quit key (Ctrl-\\)", SIGQUIT, Delivery::kKey, std::string(1, kQuitKey)},
                    some_screens());
  signal_on_screens({"terminate (SIGTERM)", SIGTERM, Delivery::kSignal, {}}, some_screens());
}

// The terminal window closed: the master side goes away and the program, the terminal's
// controlling process here, gets the hang-up.
TEST(Signals, ClosingTheTerminalOnEveryScreen) {
  int ended = 0;
  for (const ScreenCase& screen : kScreens) {
    SCOPED_TRACE(screen.name);
    const CaseResult outcome;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    SessionOptions o = options_in(dir.path(), screen.speed);
    o.sixel = screen.sixel;
    PtySession session(o);
    session.start({kProgram});
    ASSERT_NO_FATAL_FAILURE(screen.reach(session));
    session.close_terminal();
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_EQ(status.signal, SIGHUP) << status.describe();
    expect_log_whole(dir.path(), screen, session.screen());
    ended += outcome.passed();
  }
  std::cout << "[ signals  ] terminal closed: " << std::size(kScreens) << " screens, " << ended
            << " ended by SIGHUP with the log whole\n";
}

// Ctrl-Z in a timing run, then fg: the terminal is the shell's while the program is stopped, and
// after it continues the screen is drawn again and the next line shows the true elapsed time.
TEST(Signals, SuspendAndContinueInATimingRun) {
  TempDir dir;
  write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
  constexpr int kSpeed = 20;
  PtySession session(options_in(dir.path(), kSpeed));
  // A shell with job control, as a user's: the program runs as a job it can stop and resume.
  std::vector<std::string> argv = {"/bin/bash", "-c",
                                   "set -m; \"$@\"; stty -a > stopped.part && mv stopped.part "
                                   "stopped.txt; read -r _ < resume; fg",
                                   "sh"};
  const std::vector<std::string> command = wrapped({kProgram});
  argv.insert(argv.end(), command.begin(), command.end());
  session.start(argv);
  ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(session));
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "ivan", "03.03.2024"));
  session.send(std::string(1, kEnter));
  ASSERT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 3); }, kWait));
  const int stopped_at = last_time_shown(session.screen())->total();
  const auto stopped_real = std::chrono::steady_clock::now();

  // The shell resumes the job once a line comes through this FIFO: the job stays stopped for as
  // long as the test takes to look at the terminal, not for a fixed time.
  ASSERT_EQ(::mkfifo((dir.path() / "resume").c_str(), 0600), 0);
  session.send(std::string(1, kSuspendKey));
  // stty's report is renamed into place whole, so its name is the sign that it is written.
  ASSERT_TRUE(session.wait_until([&] { return fs::exists(dir.path() / "stopped.txt"); }, kWait))
      << "the program did not stop";
  expect_cooked(read_file(dir.path() / "stopped.txt"));
  // The stop itself is what is tested: it lasts one real second (20 of the program's), so that
  // the line after it must skip at least 15, however fast or slow the machine is.
  const auto stopped_for = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < stopped_for)
    session.pump(
        std::chrono::duration_cast<milliseconds>(stopped_for - std::chrono::steady_clock::now()));
  write_bytes(dir.path() / "resume", "\n");

  ASSERT_TRUE(
      session.wait_until([&] { return shows_time_at_least(session, stopped_at + 10); }, kWait))
      << session.screen().dump();
  const auto continued_real = std::chrono::steady_clock::now();
  const int continued_at = last_time_shown(session.screen())->total();
  const double real_seconds =
      std::chrono::duration<double>(continued_real - stopped_real).count() * kSpeed;
  EXPECT_NEAR(continued_at - stopped_at, real_seconds, 3.0)
      << "after the stop the line shows " << continued_at << " s";

  // Drawn again: the prompts above the time lines, and after the line of the stop the line of
  // the true time, with no lines for the seconds in between.
  const std::string rows[] = {kNamePrompt, "ivan", kDatePrompt, "03.03.2024", "старт?", kSeparator};
  for (int row = 1; row <= 6; ++row) EXPECT_EQ(session.row_text(row), rows[row - 1]) << row;
  const int stop_row = 7 + stopped_at;
  ASSERT_LT(stop_row + 1, 25) << "the run scrolled";
  EXPECT_EQ(time_line(session.row_text(stop_row))->total(), stopped_at);
  const std::optional<Time> next = time_line(session.row_text(stop_row + 1));
  ASSERT_TRUE(next.has_value()) << session.screen().dump();
  EXPECT_GE(next->total(), stopped_at + 15) << "the seconds of the stop were printed one by one";
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(session.row_text(row).find("Stopped"), std::string::npos) << session.screen().dump();

  session.send(std::string(1, kInterruptKey));
  session.wait_exit(kWait);
  const std::string log = read_file(dir.path() / "secunda.txt");
  const std::optional<Time> last = last_time_shown(session.screen());
  ASSERT_TRUE(last.has_value());
  const std::string prefix = rewritten(kTwoRuns) + header("ivan", "03.03.2024");
  EXPECT_TRUE(log == prefix + time_lines(*last) ||
              log == prefix + time_lines(Time::of(last->total() + 1)))
      << printable(log);
}

// Keys typed while the program does not read them (during a timing run, behind the answer
// that ends it) are thrown away on every way out, so none of them reaches the shell. The shell
// around the program reads what is left on the terminal, as the shell's own prompt would.
TEST(Signals, TypedKeysNeverReachTheShellHoweverTheProgramEnds) {
  enum class End { kSignal, kKeys };
  struct Case {
    const char* name;
    void (*reach)(PtySession&);
    End end;
    int signal;        // with End::kSignal, sent to the process group
    std::string keys;  // typed on the screen reached; with End::kKeys, they end the program
    int status;        // the shell's $? after the program
  };
  // More than the program takes in one read: a line that ends it, and more typed behind it.
  const std::string ahead(600, 'k');
  auto timing_run = [](PtySession& s) {
    ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(s));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(s, "ivan", "03.03.2024"));
    s.send(std::string(1, kEnter));
    ASSERT_TRUE(s.wait_until([&] { return shows_time_at_least(s, 1); }, kWait))
        << s.screen().dump();
  };
  const std::string typed = "echo typed" + std::string(1, kEnter) + "more";
  const Case cases[] = {
      {"SIGTERM in a timing run", timing_run, End::kSignal, SIGTERM, typed, 128 + SIGTERM},
      {"SIGHUP in a timing run", timing_run, End::kSignal, SIGHUP, typed, 128 + SIGHUP},
      {"SIGQUIT in a timing run", timing_run, End::kSignal, SIGQUIT, typed, 128 + SIGQUIT},
      {"SIGINT sent in a timing run", timing_run, End::kSignal, SIGINT, typed, 128 + SIGINT},
      {"the break key in a timing run", timing_run, End::kKeys, 0,
       typed + std::string(1, kInterruptKey), 128 + SIGINT},
      {"exit at the command prompt", wait_for_command_prompt, End::kKeys, 0,
       "exit" + std::string(1, kEnter) + ahead, 0},
      {"leaving the statistics view", reach_statistics_exit_menu, End::kKeys, 0,
       "y" + std::string(1, kEnter) + ahead, 0},
      {"a run-time error at the start of a timing run",
       [](PtySession& s) {
         ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(s));
         ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(s, "ivan", "03.03.2024"));
       },
       End::kKeys, 0, std::string(1, kEnter) + ahead, 75},
  };
  int clean = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseResult outcome;
    TempDir dir;
    if (c.status == 75) {
      fs::create_directory(dir.path() / "secunda.txt");  // the log cannot be appended to
    } else {
      write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    }
    PtySession session(options_in(dir.path(), 20));
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "ulimit -c 0; trap : INT QUIT HUP TERM; \"$@\"; echo $? > status.txt; "
        "stty -icanon min 0 time 5; cat > typed.txt; stty icanon; echo read > done.txt",
        "sh"};
    const std::vector<std::string> command = wrapped({kProgram});
    argv.insert(argv.end(), command.begin(), command.end());
    session.start(argv);
    ASSERT_NO_FATAL_FAILURE(c.reach(session));
    session.send(c.keys);
    if (c.end == End::kSignal) {
      session.pump(milliseconds(100));  // the keys are in the terminal's queue
      ::kill(-session.pid(), c.signal);
    }
    const ExitStatus status = session.wait_exit(kWait);
    ASSERT_TRUE(status.finished) << status.describe();
    ASSERT_EQ(read_file(dir.path() / "done.txt"), "read\n") << "the shell did not read on";
    EXPECT_EQ(read_file(dir.path() / "status.txt"), std::to_string(c.status) + "\n");
    EXPECT_EQ(printable(read_file(dir.path() / "typed.txt")), "") << "typed keys reached the shell";
    clean += outcome.passed();
  }
  std::cout << "[ signals  ] typed keys: " << std::size(cases) << " ways out, " << clean
            << " left nothing for the shell\n";
}

}  // namespace
}  // namespace e2e
