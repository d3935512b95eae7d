// End-to-end: a timing run stopped by the break key or by the terminal closing, and what it
// leaves in the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include "end_to_end.hpp"

namespace e2e {
namespace {

struct Time {
  int hours = 0, minutes = 0, seconds = 0;
  int total() const { return hours * 3600 + minutes * 60 + seconds; }
};

std::ostream& operator<<(std::ostream& out, const Time& t) {
  return out << t.hours << ':' << t.minutes << ':' << t.seconds;
}

std::optional<Time> time_line(const std::string& row) {
  static const std::regex pattern(R"(^ (\d+) : (\d+) : (\d+)$)");
  std::smatch m;
  if (!std::regex_match(row, m, pattern)) return std::nullopt;
  return Time{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

// The lowest time line on the screen: the last one the stopwatch printed.
std::optional<Time> last_time_shown(const PtySession& session) {
  for (int row = session.screen().rows(); row >= 1; --row)
    if (const std::optional<Time> t = time_line(session.row_text(row))) return t;
  return std::nullopt;
}

std::string time_lines(const Time& t) {
  return std::to_string(t.hours) + "\r\n" + std::to_string(t.minutes) + "\r\n" +
         std::to_string(t.seconds) + "\r\n";
}

TEST_F(EndToEnd, TimingRunStoppedByTheBreakKeyLogsTheLastTimeShown) {
  write_log(kIvanLog);
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  ASSERT_NO_FATAL_FAILURE(start_timing_run(session, "tester", "01.02.2024"));
  EXPECT_EQ(session.row_text(2), "tester");
  EXPECT_EQ(session.row_text(4), "01.02.2024");

  // Twenty lines: the eighteenth reaches row 24 and from then on the screen scrolls.
  ASSERT_TRUE(
      session.wait_until([&] { return session.text_at(23, 1, 12) == " 0 : 0 : 19 "; }, kWait))
      << session.screen().dump();
  session.send_signal(SIGINT);
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.signal, SIGINT) << status.describe();

  const std::optional<Time> last = last_time_shown(session);
  ASSERT_TRUE(last.has_value()) << session.screen().dump();
  const int shift = last->total() - 19;  // a tick may have come before the signal
  ASSERT_TRUE(shift == 0 || shift == 1) << *last;
  // What stood above the time lines has moved up with them.
  if (shift == 0) {
    EXPECT_EQ(session.row_text(1), "01.02.2024");
  }
  EXPECT_EQ(session.text_at(2 - shift, 1, 7), "старт? ");
  EXPECT_EQ(session.row_text(3 - shift), kSeparator);
  for (int second = 0; second <= last->total(); ++second) {
    const int row = 4 + second - shift;
    if (row < 1) continue;
    SCOPED_TRACE("second " + std::to_string(second));
    EXPECT_EQ(session.text_at(row, 1, 12), padded(" 0 : 0 : " + std::to_string(second) + " ", 12));
  }
  EXPECT_EQ(session.row_text(24), "");
  const int colour = session.screen().colours(23, 2).foreground;
  EXPECT_TRUE(colour >= 1 && colour <= 15) << "time line colour index " << colour;
  expect_terminal_restored(session);

  EXPECT_EQ(read_file(log_path()), kIvanRewritten +
                                       "\"~~~~~~~~~~\"\r\n\"tester\"\r\n"
                                       "\"01.02.2024\"\r\n" +
                                       time_lines(*last));
}

TEST_F(EndToEnd, ClosingTheTerminalDuringATimingRunLeavesTheLogWhole) {
  write_log(kIvanLog);
  PtySession session(options());
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  ASSERT_NO_FATAL_FAILURE(start_timing_run(session, "olga", "02.02.2006"));
  // Any time of 2 s or more: a run that fell behind (under valgrind) catches up in a burst of
  // ticks, which can pass any one screen before it is read.
  ASSERT_TRUE(session.wait_until(
      [&] {
        const std::optional<Time> t = last_time_shown(session);
        return t && t->total() >= 2;
      },
      kWait))
      << session.screen().dump();
  const int shown = last_time_shown(session)->total();
  session.close_terminal();
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_EQ(status.signal, SIGHUP) << status.describe();

  // The time logged is the last one read from the screen or a later one: ticks whose lines were
  // not read yet (they are lost with the terminal) still rewrite the log before the hang-up.
  const std::string header = kIvanRewritten + "\"~~~~~~~~~~\"\r\n\"olga\"\r\n\"02.02.2006\"\r\n";
  const std::string log = read_file(log_path());
  bool whole = false;
  for (int t = shown; t <= shown + 40 && !whole; ++t) {
    whole = log == header + time_lines({t / 3600, t / 60 % 60, t % 60});
  }
  EXPECT_TRUE(whole) << "shown " << shown << ", logged " << log;
}

}  // namespace
}  // namespace e2e
