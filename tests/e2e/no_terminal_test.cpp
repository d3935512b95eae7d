// End-to-end: the program with no terminal, its keys from a pipe: the exit command, and the end
// of input at every prompt.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "end_to_end.hpp"

namespace e2e {
namespace {

TEST_F(EndToEnd, WithoutATerminalExitEndsWithStatusZeroAndTheOutputWritten) {
  const PipeRun run =
      run_without_terminal({"/bin/sh", "-c", "printf 'exit\\n' | \"$1\" > out", "sh", kProgram}, "",
                           dir_.path(), environment(), kWait);
  EXPECT_TRUE(run.status.finished && run.status.exit_code == 0) << run.status.describe();
  const std::string out = read_file(dir_.path() / "out");
  for (const std::string& text : {std::string("секундомер"), kInstructions[2], std::string("ok ")})
    EXPECT_NE(out.find(text), std::string::npos) << text;
  // The written stream shows, on a terminal, the screen the program ended with.
  Screen screen(25, 80);
  screen.feed(out);
  EXPECT_EQ(screen.row_text(3), kInstructions[2]) << screen.dump();
  EXPECT_EQ(screen.row_text(8), "ok exit") << screen.dump();
}

TEST_F(EndToEnd, EndOfInputAtAPromptEndsAsClosingTheConsoleDoes) {
  struct Case {
    const char* prompt;
    std::string input;
  };
  const Case cases[] = {
      {"command prompt", ""},
      {"command prompt, part of a line typed", "exi"},
      {"name prompt", "\n"},
      {"date prompt", "\nivan\n"},
      {"start prompt", "\nivan\n01.02.2006\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    TempDir dir;
    const PipeRun run = run_without_terminal({kProgram}, c.input, dir.path(), environment(), kWait);
    EXPECT_EQ(run.status.signal, SIGHUP) << run.status.describe();
    EXPECT_FALSE(run.output.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "secunda.txt"));
  }
}

}  // namespace
}  // namespace e2e
