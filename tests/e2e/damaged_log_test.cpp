// A timing run on a log the statistics view cannot read: refused with the view's own error before
// anything is written, where an appended record would be read into the damaged line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "dialogue.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The error number of the report on the screen, or 0.
int reported_error(const Screen& screen) {
  static const std::regex pattern(R"(Error (\d+)  at pgm-ctr: \d+)");
  for (int row = 1; row <= screen.rows(); ++row) {
    std::smatch m;
    const std::string text = screen.row_text(row);
    if (std::regex_search(text, m, pattern)) return std::stoi(m[1]);
  }
  return 0;
}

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
    std::ofstream(log, std::ios::binary) << c.log;

    PtySession view(fast_in(dir.path()));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(view));
    view.send(std::string("statistika") + kEnter);
    const ExitStatus viewed = view.wait_exit(kWait);
    EXPECT_EQ(viewed.exit_code, 62) << viewed.describe();
    EXPECT_EQ(reported_error(view.screen()), 62) << view.screen().dump();

    PtySession run(fast_in(dir.path()));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(run));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(run, "tester", "01.02.2024"));
    run.send(std::string(1, kEnter));
    const ExitStatus ran = run.wait_exit(kWait);
    EXPECT_EQ(ran.exit_code, 62) << ran.describe();
    EXPECT_EQ(reported_error(run.screen()), 62) << run.screen().dump();
    EXPECT_TRUE(read_file(log) == c.log) << "the log was written";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2)
        << "the log and its lock file alone";
  }
}

}  // namespace
}  // namespace e2e
