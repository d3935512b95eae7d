// A slow or broken terminal: answers to the start-up queries that trickle in, stop half way or
// never end, and storms of resize signals that change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "dialogue.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr char kEsc = 0x1B;

SessionOptions options_in(const fs::path& directory, int speed) {
  SessionOptions o;
  o.working_directory = directory;
  o.environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(speed));
  return o;
}

// The device attributes answer (ESC [ ? ... c) as the filter sees it.
bool is_device_attributes(std::string_view answer) {
  return answer.size() > 3 && answer[2] == '?' && answer.back() == 'c';
}
bool is_cursor_report(std::string_view answer) {
  return !answer.empty() && answer.back() == 'R';
}

// Each case is followed by `exit` typed at the command prompt, which must end the program at
// once: no byte of an answer may reach the line as a key, and no key may be taken for an answer.
TEST(TerminalReplies, SlowCutOffAndEndlessAnswersNeverBecomeKeys) {
  struct Case {
    const char* name;
    int gap_ms;
    std::function<std::string(std::string_view)> filter;
  };
  const Case cases[] = {
      {"answers at once", 0, {}},
      {"60 ms between bytes", 60, {}},
      {"300 ms between bytes", 300, {}},
      {"device attributes cut off", 0,
       [](std::string_view a) {
         return std::string(is_device_attributes(a) ? a.substr(0, 6) : a);
       }},
      {"cursor report cut off, 60 ms between bytes", 60,
       [](std::string_view a) { return std::string(is_cursor_report(a) ? a.substr(0, 4) : a); }},
      {"an endless device control string for the device attributes", 0,
       [](std::string_view a) {
         if (!is_device_attributes(a)) return std::string(a);
         return std::string(1, kEsc) + "P1$r" + std::string(2000, 'q');
       }},
  };
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SessionOptions options = options_in(dir.path(), 20);
    options.reply_gap = milliseconds(c.gap_ms);
    options.reply_filter = c.filter;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    // Typed once the prompt shows; on a slow link the keys come behind the answers.
    session.send(std::string("exit") + kEnter);
    const ExitStatus status = session.wait_exit(milliseconds(15000));
    EXPECT_TRUE(status.finished && status.exit_code == 0) << status.describe() << "\n"
                                                          << session.screen().dump();
    EXPECT_FALSE(fs::exists(dir.path() / "secunda.txt")) << "a timing run was begun";
    ended += status.finished && status.exit_code == 0;
  }
  std::cout << "[ replies  ] " << std::size(cases) << " kinds of answer, " << ended
            << " ended by the exit typed after them\n";
}

// A timing run's first word typed right behind an answer cut off half way still opens the
// statistics view, not a timing run.
TEST(TerminalReplies, AWordTypedRightAfterACutOffAnswerIsKeptWhole) {
  TempDir dir;
  SessionOptions options = options_in(dir.path(), 20);
  options.reply_filter = [](std::string_view a) {
    return std::string(is_device_attributes(a) ? a.substr(0, 7) : a);
  };
  PtySession session(options);
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  session.send(std::string("statistika") + kEnter);
  EXPECT_TRUE(session.wait_for_text(1, "fail pust", kWait)) << session.screen().dump();
  EXPECT_FALSE(session.wait_for_text(1, kNamePrompt, milliseconds(100)));
}

// ---------------------------------------------------------------------------------------------
// Resize storms

// The program's own CPU time so far, in milliseconds, from /proc.
long cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  unsigned long user = 0, system = 0;
  // After the command's name: state, then fields 4 to 13, then utime and stime.
  if (std::sscanf(text.c_str() + end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                  &user, &system) != 2)
    return -1;
  return static_cast<long>((user + system) * 1000 /
                           static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
}

// Signals of a resize, about 900 a second for `time`, while the terminal keeps its size; gives
// how many were sent.
int resize_storm(PtySession& session, milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  int sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    session.send_signal(SIGWINCH);
    ++sent;
    session.pump(milliseconds(1));
  }
  return sent;
}

// On the text screen of a timing run and in the statistics view, a storm of resize signals with
// no change of size draws nothing anew: only what the program shows anyway is written.
TEST(Resize, AStormOfSignalsWithoutAChangeOfSizeRedrawsNothing) {
  struct Case {
    const char* name;
    bool statistics;
    std::size_t at_most;  // bytes during the storm
  };
  const Case cases[] = {{"timing run", false, 4096}, {"statistics view", true, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The fast clock: the title goes by at once (under valgrind too), and the timing run's own
    // lines in the storm stay far below what one redraw a signal would write.
    PtySession session(options_in(dir.path(), 20));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    if (c.statistics) {
      session.send(std::string("statistika") + kEnter);
      // The exit menu's frame to its end, as the storm is to leave it.
      ASSERT_TRUE(session.wait_until(
          [&] {
            return session.row_text(3) == "y-vyhod iz programmy" &&
                   frame_ends_at(session, {5, 1}, false);
          },
          kWait))
          << session.screen().dump();
    } else {
      ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "storm", "01.02.2024"));
      session.send(std::string(1, kEnter));
      ASSERT_TRUE(session.wait_for_text(6, kSeparator, kWait)) << session.screen().dump();
    }
    session.pump(milliseconds(100));
    const std::string screen_before = session.screen().dump();
    const std::size_t bytes_before = session.output().size();
    const long cpu_before = cpu_ms(session.pid());
    const int sent = resize_storm(session, milliseconds(2000));
    const std::size_t written = session.output().size() - bytes_before;
    const long cpu = cpu_ms(session.pid()) - cpu_before;
    std::cout << "[ resize   ] storm in the " << c.name << ": " << sent << " signals, " << written
              << " bytes written, " << cpu << " ms of CPU\n";
    EXPECT_LE(written, c.at_most);
    if (c.statistics) {
      EXPECT_EQ(session.screen().dump(), screen_before);
    }

    // A real change of size is still drawn anew.
    session.resize(25, 81);
    EXPECT_TRUE(session.wait_until(
        [&] { return session.output().size() > bytes_before + written + 200; }, kWait))
        << "no redraw after a real resize";
    session.send_signal(SIGTERM);
    session.wait_exit(kWait);
  }
}

}  // namespace
}  // namespace e2e
