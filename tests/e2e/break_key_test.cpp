// End-to-end: the break key at the prompt ends the program by SIGINT and hands the shell its
// terminal back.
#include <gtest/gtest.h>
#include <signal.h>

#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "end_to_end.hpp"

namespace e2e {
namespace {

TEST_F(EndToEnd, BreakKeyAtThePromptEndsBySigintWithTheTerminalRestored) {
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  session.send("ab");
  ASSERT_TRUE(session.wait_until([&] { return session.row_text(8) == "ok ab"; }, kWait));
  session.send(std::string(1, kInterruptKey));
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.signal, SIGINT) << status.describe();
  expect_terminal_restored(session);
  expect_no_error_report(session);
  EXPECT_EQ(session.row_text(3), kInstructions[2]);
  EXPECT_EQ(session.row_text(8), "ok ab");
}

TEST_F(EndToEnd, BreakKeyLeavesTheTerminalModesAsTheShellHadThem) {
  PtySession session(options());
  // The shell survives the break key (its trap is a handler, which the program does not
  // inherit) and records the terminal modes before and after the program.
  session.start({"/bin/sh", "-c",
                 "stty -a > before.txt; trap : INT; \"$1\"; echo $? > status.txt; "
                 "stty -a > after.txt",
                 "sh", kProgram});
  ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(session));
  session.send(std::string(1, kInterruptKey));
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.exit_code, 0) << status.describe();

  EXPECT_EQ(read_file(dir_.path() / "status.txt"), "130\n");  // 128 + SIGINT
  const std::string before = read_file(dir_.path() / "before.txt");
  const std::string after = read_file(dir_.path() / "after.txt");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  std::istringstream words(after);
  const std::set<std::string> settings{std::istream_iterator<std::string>(words), {}};
  for (const char* mode : {"icanon", "echo", "isig", "ixon", "icrnl"})
    EXPECT_EQ(settings.count(mode), 1u) << mode << " is off\n" << after;
  EXPECT_TRUE(session.screen().cursor_visible());
}

}  // namespace
}  // namespace e2e
