// Reliability of the real program against kills: at every call of the start and of each kind
// of tick, with errors given to those calls, and at random instants. The loops print what they
// tried, so the numbers can be quoted.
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
#include "support/other_user.hpp"
#include "support/reliability_harness.hpp"
#include "support/strace.hpp"

namespace e2e {
namespace {

using namespace support;  // the suite's harness
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Kills at every step

constexpr int kKillSpeed = 50;  // ticks of 20 ms: strace attaches within a sleep between them
constexpr int kKillRecords = 300;
// The start reads the log a block at a time: a shorter log keeps a kill at every read short.
constexpr int kStartKillRecords = 20;
const std::string kKillName = "tester";
const std::string kKillDate = "01.02.2024";

// Where strace is attached: at the start prompt (the Enter that starts the run comes after the
// attach, so the count starts at the header append), or in the steady ticking of the run.
enum class Phase { kStart, kSteady };

struct KillRun {
  bool skipped = false;  // strace could not attach
  std::optional<Landed> landed;
  std::string problem;  // empty: the log survived
  bool temporary_left = false;
  std::string temporary_problem;  // empty: a later run cleared it
  ExitStatus status;
};

// What is done to the call: a kill, or an error that the call returns.
enum class Blow { kKill, kError };

class KillAtEveryStep : public ::testing::Test {
 protected:
  void use_records(int count) {
    records_ = many_records(count);
    check_ = kill_check(records_, kKillName, kKillDate);
  }

  // A run on a fresh copy of the log, traced from `phase` on; killed at (or given an error by)
  // the `when`-th call of `call` when it is given, else ended by the break key after three
  // ticks. With `unwritable_`, the log lies in a directory the run (as the unprivileged user)
  // may not write, so that every rewrite is written over the old log.
  KillRun run(Phase phase, const std::string& call, int when, const fs::path& trace,
              Blow blow = Blow::kKill) {
    KillRun result;
    TempDir dir;
    const fs::path log = dir.path() / "secunda.txt";
    write_bytes(log, check_.before);
    std::vector<std::string> program = {kProgram};
    if (unwritable_) {
      fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read |
                               fs::perms::others_write);
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
      program = run_as_nobody({kProgram});
    }
    SessionOptions o = options_in(dir.path(), kKillSpeed);
    o.environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // no leak check when traced
    PtySession session(o);
    start_to_prompt(session, program);
    go_to_start_prompt(session, kKillName, kKillDate);
    if (::testing::Test::HasFatalFailure()) return result;
    if (phase == Phase::kSteady) {
      // From 11 s to 59 s every tick changes only the last digits of the log, in place.
      session.send(std::string(1, kEnter));
      EXPECT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 11); }, kWait))
          << session.screen().dump();
    }
    const std::string action = blow == Blow::kKill ? ":signal=SIGKILL" : ":error=EIO";
    Strace strace(session.pid(), trace,
                  call.empty() ? "" : call + action + ":when=" + std::to_string(when));
    if (!strace.attached(kWait)) {
      result.skipped = true;
      return result;
    }
    if (phase == Phase::kStart) {
      session.pump(milliseconds(20));
      session.send(std::string(1, kEnter));
    }
    if (call.empty()) {
      const int ticks_before = time_lines_shown(session);
      const int wanted = std::max(ticks_before + 4, tick_ + 2);
      session.wait_until([&] { return time_lines_shown(session) >= wanted; }, kWait);
      session.send(std::string(1, kInterruptKey));
    }
    if (!call.empty() && blow == Blow::kError) {
      // A run that goes on after the error (it found another way) is stopped after two ticks.
      const int ticks_before = time_lines_shown(session);
      session.wait_until([&] { return time_lines_shown(session) >= ticks_before + 2; },
                         milliseconds(1500));
      session.send(std::string(1, kInterruptKey));
    }
    result.status = session.wait_exit(kWait);
    if (!result.status.finished) {
      // On a loaded machine strace may miss the moment; the kill is then an untimed one.
      session.send_signal(SIGKILL);
      result.status = session.wait_exit(kWait);
    }
    strace.wait();
    if (call.empty()) return result;

    const Trace traced = read_trace(trace);
    result.landed = blow == Blow::kKill ? killed_call(traced) : landed_call(traced, "(INJECTED)");
    const std::optional<Time> shown = last_time_shown(session.screen());
    const int earliest = shown ? shown->total() : 0;
    result.problem = judge_log(dir.path(), check_, earliest, earliest + 1);
    if (temporary_left(dir.path())) {
      result.temporary_left = true;
      result.temporary_problem = later_run_clears_temporary(dir.path());
    }
    return result;
  }

  // The calls of each kind in the segment that is to be killed step by step: for the start, all
  // before the first tick's sleep, or those of tick `tick_` counted from the start; in the
  // steady state, one whole tick (checked to repeat). `before` gets the calls of each kind
  // before that segment.
  std::map<std::string, int> calls_of_a_tick(Phase phase, const fs::path& trace,
                                             std::map<std::string, int>& before) {
    const KillRun dry = run(phase, {}, 0, trace);
    if (dry.skipped) return {};
    const std::vector<std::map<std::string, int>> s = segments(read_trace(trace));
    if (phase == Phase::kStart) {
      const auto tick = static_cast<std::size_t>(tick_);
      EXPECT_GE(s.size(), tick + 2) << "the start and its ticks were not traced";
      if (s.size() < tick + 2) return {};
      for (std::size_t i = 0; i < tick; ++i)
        for (const auto& [name, count] : s[i]) before[name] += count;
      return s[tick];
    }
    // Segment 0 is the end of the sleep the attach fell into; 1 and 2 are whole ticks.
    EXPECT_GE(s.size(), 4u) << "fewer than three ticks traced";
    if (s.size() < 4) return {};
    EXPECT_EQ(s[1], s[2]) << "the ticks are not alike: not yet the steady state";
    return s[1];
  }

  // Kills at every call of every kind of the segment in turn and checks what each leaves.
  void kill_at_every_call(Phase phase, const char* what, Blow blow = Blow::kKill) {
    use_records(phase == Phase::kStart ? kStartKillRecords : kKillRecords);
    TempDir traces;
    std::map<std::string, int> before;
    const std::map<std::string, int> tick = calls_of_a_tick(phase, traces.path() / "dry", before);
    if (tick.empty() && !HasFailure()) GTEST_SKIP() << "strace cannot attach here";
    ASSERT_FALSE(tick.empty());
    const std::size_t segment = phase == Phase::kStart ? static_cast<std::size_t>(tick_) : 1;

    int tried = 0, survived = 0, temporaries = 0, cleared = 0;
    std::ostringstream per_call;
    for (const std::string& call : kKilledCalls) {
      const auto found = tick.find(call);
      const int count = found == tick.end() ? 0 : found->second;
      per_call << " " << call << "=" << count;
      for (int when = 1; when <= count; ++when) {
        SCOPED_TRACE(std::string(what) + ": " + call + " #" + std::to_string(when));
        // The attach can fall in the middle of a tick; then the call killed is another one.
        std::optional<KillRun> landed_right;
        for (int attempt = 0; attempt < 3 && !landed_right; ++attempt) {
          KillRun r = run(phase, call, before[call] + when, traces.path() / "kill", blow);
          ASSERT_FALSE(HasFatalFailure());
          ++tried;
          if (r.problem.empty()) ++survived;
          EXPECT_EQ(r.problem, "") << (r.landed ? r.landed->line : "(where unknown)");
          if (blow == Blow::kKill) {
            EXPECT_EQ(r.status.signal, SIGKILL) << r.status.describe();
          } else {
            // Reported as a run-time error, taken as the terminal's end (an error reading keys),
            // or gone past (the run is then broken off): the program ends in any case.
            EXPECT_TRUE(r.status.finished) << r.status.describe();
          }
          if (r.temporary_left) {
            ++temporaries;
            if (r.temporary_problem.empty()) ++cleared;
            EXPECT_EQ(r.temporary_problem, "");
          }
          if (r.landed && r.landed->segment == segment && r.landed->name == call &&
              r.landed->number == when)
            landed_right = std::move(r);
        }
        EXPECT_TRUE(landed_right.has_value()) << "no kill landed on this call";
      }
    }
    const char* const kind = blow == Blow::kKill ? " kills, " : " errors, ";
    std::cout << "[ kills    ] " << what << ": calls per segment:" << per_call.str() << "\n"
              << "[ kills    ] " << what << ": " << tried << kind << survived
              << " left a whole log; " << temporaries << " left the temporary, " << cleared
              << " of them cleared by a later run\n";
  }

  std::vector<Record> records_;
  KillCheck check_;
  bool unwritable_ = false;
  int tick_ = 0;  // with Phase::kStart: the tick whose calls are killed, 0 for the start itself
};

TEST_F(KillAtEveryStep, OfTheStartOfATimingRun) {
  kill_at_every_call(Phase::kStart, "start (lock, header, load, first tick)");
}

TEST_F(KillAtEveryStep, OfASteadyTick) {
  kill_at_every_call(Phase::kSteady, "steady tick");
}

// The ticks that change the log's length: the 10th second's makes it longer, the minute's
// shorter. Neither waits for the disk, and a kill at any of their calls leaves the log with the
// time shown last or the next one.
TEST_F(KillAtEveryStep, OfTheTicksThatChangeTheLogsLength) {
  tick_ = 10;
  kill_at_every_call(Phase::kStart, "tick to 10 s (longer log)");
  tick_ = 60;
  kill_at_every_call(Phase::kStart, "tick to 1 min (shorter log)");
}

TEST_F(KillAtEveryStep, ErrorsAtTheStartOfATimingRun) {
  kill_at_every_call(Phase::kStart, "errors at the start", Blow::kError);
}

TEST_F(KillAtEveryStep, InAnUnwritableDirectory) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
  unwritable_ = true;
  kill_at_every_call(Phase::kStart, "unwritable directory, start");
  kill_at_every_call(Phase::kSteady, "unwritable directory, steady tick");
}

// SIGKILL at random instants from the Enter that starts the run: on the normal clock the kills
// fall in the append, the load, the first ticks and the sleeps between; on a clock 1000 times
// faster every tick is late, so the program rewrites without pause and most kills fall inside a
// rewrite. The seed is fixed so that a failure can be replayed (SK_KILL_SEED changes it).
TEST(KillAtRandomInstants, LeaveTheOldLogOrAWholeNewOne) {
  const char* seed_text = std::getenv("SK_KILL_SEED");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::stoul(seed_text)) : 1861u;
  std::mt19937 random(seed);
  const std::vector<Record> records = many_records(kKillRecords);
  const KillCheck check = kill_check(records, kKillName, kKillDate);
  constexpr int kKills = 50;
  int survived = 0, temporaries = 0, cleared = 0;
  for (int i = 0; i < kKills; ++i) {
    const bool fast = i % 2 == 1;
    const int speed = fast ? 1000 : 20;
    const int delay_ms = std::uniform_int_distribution<int>(0, fast ? 120 : 300)(random);
    SCOPED_TRACE("kill " + std::to_string(i) + ": speed " + std::to_string(speed) + ", " +
                 std::to_string(delay_ms) + " ms after the start (seed " + std::to_string(seed) +
                 ")");
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", check.before);
    PtySession session(options_in(dir.path(), speed));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, kKillName, kKillDate));
    const auto started = std::chrono::steady_clock::now();
    session.send(std::string(1, kEnter));
    session.pump(milliseconds(delay_ms));
    session.send_signal(SIGKILL);
    const ExitStatus status = session.wait_exit(kWait);
    const auto real_ms =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_EQ(status.signal, SIGKILL) << status.describe();

    const std::optional<Time> shown = last_time_shown(session.screen());
    const int earliest = shown ? shown->total() : 0;
    // The next tick's rewrite may have been done before its line was printed; on the fast clock
    // a late tick jumps to the true elapsed time.
    const int latest = fast ? static_cast<int>(real_ms * speed / 1000 + 1) : earliest + 1;
    const std::string problem = judge_log(dir.path(), check, earliest, std::max(earliest, latest));
    EXPECT_EQ(problem, "");
    survived += problem.empty();
    if (temporary_left(dir.path())) {
      ++temporaries;
      const std::string left = later_run_clears_temporary(dir.path());
      EXPECT_EQ(left, "");
      cleared += left.empty();
    }
  }
  std::cout << "[ kills    ] random instants (seed " << seed << "): " << kKills << " kills, "
            << survived << " left a whole log; " << temporaries << " left the temporary (a kill "
            << "inside a rewrite), " << cleared << " of them cleared by a later run\n";
}

}  // namespace
}  // namespace e2e
