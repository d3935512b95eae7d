// The line that explains how the program ended, as run_program gives it for standard error:
// the cause of each error a user can meet, in the whole program on the fakes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "fakes/scenario.hpp"

namespace {

using fakes::number_line;
using fakes::Scenario;
using fakes::text_line;
using platform::FileFailure;

// Runs the whole program once for each row of a table and compares the exit status and the message
// it ends with. A row prepares the fake files, some with a log built by record or loaded by
// fixture, and gives the keys to type. Each row gets a new Scenario, so files and faults do not
// carry over to the next.
std::string record(const std::string& name, const std::string& seconds) {
  return text_line("~~~~~~~~~~") + text_line(name) + text_line("d") + number_line("0") +
         number_line("0") + number_line(seconds);
}

std::string fixture(const std::string& name) {
  // Opened as binary so that line ends come through unchanged; a file that cannot be opened gives
  // an empty string.
  std::ifstream in(std::string(SK_FIXTURES) + "/damaged/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FailureMessage, EachEndAUserCanMeetIsExplained) {
  // One return per prompt: x is a command other than exit, ab is the name, and the date and the
  // start value stay empty.
  const std::string kTimingRun = "x\rab\r\r\r";
  struct Case {
    const char* name;
    std::function<void(Scenario&)> prepare;
    std::string keys;
    int exit_status;
    const char* message;  // empty: the program ended without an error
  };
  const Case cases[] = {
      {"exit", [](Scenario&) {}, "exit\r", 0, ""},
      {"a read-only log",
       [](Scenario& s) {
         s.files.set_file("secunda.txt", record("ivan", "5"));
         s.files.set_read_only("secunda.txt");
       },
       kTimingRun, 75, "sekundomer: cannot write secunda.txt: permission denied"},
      {"another timing run", [](Scenario& s) { s.files.set_locked_elsewhere("SECUNDA.TXT"); },
       kTimingRun, 75, "sekundomer: secunda.txt is in use by another timing run"},
      {"a full disk at the first rewrite",
       [](Scenario& s) { s.files.fail_write(1, FileFailure::kDiskFull); }, kTimingRun, 61,
       "sekundomer: cannot write secunda.txt: no space left on device"},
      {"a read fault at the statistics view's load",
       [](Scenario& s) {
         s.files.set_file("secunda.txt", record("ivan", "5"));
         s.files.fail_read(1, FileFailure::kDataError);
       },
       "statistika\r", 72, "sekundomer: cannot read secunda.txt: input/output error"},
      {"a log too large for the string space",
       [](Scenario& s) {
         std::string log;
         // 1,100 runs pass the limit of about 800, while their 6,600 lines stay under 16,383, so
         // the text space is what gives out.
         for (int i = 0; i < 1100; ++i) log += record("n", "0");
         s.files.set_file("secunda.txt", log);
       },
       kTimingRun, 14,
       "sekundomer: secunda.txt is too large to load: its texts do not fit in the program's "
       "64 KiB of text space (a log of about 800 runs is the limit)"},
      {"a log of too many lines",
       [](Scenario& s) {
         std::string empties;  // empty lines cost no string space
         // 16,400 lines are 17 too many, yet only 32,800 bytes, so the line count is exceeded and
         // not the 4 MiB.
         for (int i = 0; i < 16'400; ++i) empties += "\r\n";
         s.files.set_file("secunda.txt", empties);
       },
       kTimingRun, 7,
       "sekundomer: secunda.txt is too large to load: it has more than 16,383 lines or 4 MiB"},
      {"a time too long to draw",
       [](Scenario& s) { s.files.set_file("secunda.txt", fixture("huge_time.txt")); },
       "statistika\r", 6,
       "sekundomer: a number is too large to work with (a time in secunda.txt too long to draw, "
       "or a value beyond the range of the program's numbers)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    // Read and write faults count calls from the moment they are set, so this has to precede the
    // run.
    c.prepare(s);
    s.clock.stop_at_sleep(3);  // a timing run that starts is stopped from outside
    s.device.type(c.keys);
    const Scenario::End end = s.run();
    // A stopped run has no outcome to look into, so the test ends here and the remaining rows are
    // not tried.
    ASSERT_TRUE(end.outcome) << "stopped from outside";
    EXPECT_EQ(end.outcome->exit_status, c.exit_status);
    EXPECT_EQ(end.outcome->failure_message, c.message);
  }
}

}  // namespace
