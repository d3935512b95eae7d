// Reliability of the real program: kills at every step of a rewrite and at random instants, the
// break key and hang-ups on every screen, full and read-only disks, damaged logs, resizes and
// runs without a terminal. The loops print what they tried, so the numbers can be quoted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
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

#include "core/run_time_error.hpp"
#include "core/text.hpp"
#include "dialogue.hpp"
#include "files/files.hpp"
#include "harness.hpp"
#include "posix/posix_file_system.hpp"
#include "support/immutable_file.hpp"
#include "support/mounts.hpp"
#include "support/other_user.hpp"
#include "support/strace.hpp"

extern char** environ;

namespace e2e {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

const fs::path kDamaged = fs::path(SK_FIXTURES) / "damaged";
constexpr char kEsc = 0x1B;
constexpr char kBell = 0x07;
constexpr char kInterruptKey = 0x03;  // Ctrl-C: SIGINT from the line discipline
constexpr char kQuitKey = 0x1C;       // Ctrl-\: SIGQUIT
constexpr char kSuspendKey = 0x1A;    // Ctrl-Z: SIGTSTP
using support::kNobody;

const std::string kStartPrompt = "старт? ";
// The temporary's name of earlier versions, and one of a writer that was stopped.
const std::string kTemporary = ".secunda.txt.new";
const std::string kStaleTemporary = ".secunda.txt.4321-0badf00d.new";
const std::string kNoMoreRecords = "zapisey bolshe net";
const std::string kNextPage = "next(y/n)?";
const std::string kLeaveStatistics = "n-vyhod iz statistiki";
const std::string kRestartNotice = "programmu nuzhno perezapustit'";

// ---------------------------------------------------------------------------------------------
// Logs

struct Time {
  int hours = 0, minutes = 0, seconds = 0;
  static Time of(int total) { return {total / 3600, total / 60 % 60, total % 60}; }
  int total() const { return hours * 3600 + minutes * 60 + seconds; }
};

struct Record {
  std::string name, date;
  Time time;
};

std::string text_line(std::string_view text) {
  return "\"" + std::string(text) + "\"\r\n";
}

std::string time_lines(const Time& t) {
  return std::to_string(t.hours) + "\r\n" + std::to_string(t.minutes) + "\r\n" +
         std::to_string(t.seconds) + "\r\n";
}

std::string header(std::string_view name, std::string_view date) {
  return text_line(kSeparator) + text_line(name) + text_line(date);
}

// Records as a rewrite writes them: every line a text line.
std::string rewritten(const std::vector<Record>& records) {
  std::string log;
  for (const Record& r : records) {
    log += header(r.name, r.date);
    for (const int v : {r.time.hours, r.time.minutes, r.time.seconds})
      log += text_line(std::to_string(v));
  }
  return log;
}

// As the timing run of the last record left them: its time lines are number lines.
std::string as_written(const std::vector<Record>& records) {
  std::vector<Record> earlier(records.begin(), records.end() - 1);
  return rewritten(earlier) + header(records.back().name, records.back().date) +
         time_lines(records.back().time);
}

std::vector<Record> many_records(int count) {
  std::vector<Record> records;
  for (int i = 0; i < count; ++i) {
    records.push_back({"user" + std::to_string(i),
                       std::to_string(10 + i % 18) + ".0" + std::to_string(1 + i % 9) + ".2024",
                       Time::of(i * 97 % 20000)});
  }
  return records;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes as a failure message can show them.
std::string printable(std::string_view bytes, std::size_t at_most = 160) {
  std::string out;
  if (bytes.size() > at_most) {
    out = "... ";
    bytes = bytes.substr(bytes.size() - at_most);
  }
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Whether a case of a table failed: counts the failures reported since it began.
class CaseResult {
 public:
  CaseResult() : failures_at_start_(failures()) {}
  bool passed() const { return failures() == failures_at_start_; }

 private:
  static int failures() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
      failed += result->GetTestPartResult(i).failed();
    return failed;
  }
  int failures_at_start_;
};

// The log read back by the program's own file layer on the real file system.
struct Loaded {
  std::vector<std::string> lines;
  int error = 0;  // the run-time error the reading ended with
};

Loaded load_log(const fs::path& directory) {
  Loaded loaded;
  // The file layer takes names relative to the current directory, as the program does.
  const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (back < 0 || ::chdir(directory.c_str()) != 0) {
    loaded.error = -1;
    if (back >= 0) ::close(back);
    return loaded;
  }
  {
    posix::PosixFileSystem file_system;
    core::StringSpace space;
    files::Files files(file_system, space);
    try {
      files.open_file("I", 1, "secunda.txt", 128);
      while (!files.at_end_of_data(1)) loaded.lines.emplace_back(files.read_text_field(1).view());
      files.close_file(1);
    } catch (const core::RunTimeError& error) {
      loaded.error = error.number;
    }
  }
  if (::fchdir(back) != 0) loaded.error = -1;
  ::close(back);
  return loaded;
}

// The loaded lines of `bytes`, as the program reads a log holding them.
Loaded load_bytes(const std::string& bytes) {
  TempDir dir;
  write_bytes(dir.path() / "secunda.txt", bytes);
  return load_log(dir.path());
}

// ---------------------------------------------------------------------------------------------
// Screens

std::optional<Time> time_line(const std::string& row) {
  static const std::regex pattern(R"(^ (\d+) : (\d+) : (\d+)$)");
  std::smatch m;
  if (!std::regex_match(row, m, pattern)) return std::nullopt;
  return Time{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

// The lowest time line on the screen: the last one the stopwatch printed.
std::optional<Time> last_time_shown(const Screen& screen) {
  for (int row = screen.rows(); row >= 1; --row)
    if (const std::optional<Time> t = time_line(screen.row_text(row))) return t;
  return std::nullopt;
}

// How many time lines the screen shows (a late tick jumps over seconds, so this counts ticks).
int time_lines_shown(const PtySession& session) {
  int count = 0;
  for (int row = 1; row <= session.screen().rows(); ++row)
    count += time_line(session.row_text(row)).has_value();
  return count;
}

bool shows_time_at_least(const PtySession& session, int seconds) {
  const std::optional<Time> t = last_time_shown(session.screen());
  return t && t->total() >= seconds;
}

// The error report on the screen, as "Error 61  at pgm-ctr: 1234 ": its number, or 0.
int reported_error(const Screen& screen) {
  static const std::regex pattern(R"(Error (\d+)  at pgm-ctr: \d+)");
  for (int row = 1; row <= screen.rows(); ++row) {
    std::smatch m;
    const std::string text = screen.row_text(row);
    if (std::regex_search(text, m, pattern)) return std::stoi(m[1]);
  }
  return 0;
}

bool shows_text(const PtySession& session, std::string_view text) {
  for (int row = 1; row <= session.screen().rows(); ++row)
    if (session.row_text(row).find(text) != std::string::npos) return true;
  return false;
}

SessionOptions options_in(const fs::path& directory, int speed) {
  SessionOptions o;
  o.working_directory = directory;
  o.environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(speed));
  return o;
}

std::vector<std::string> environment_with_speed(int speed) {
  std::vector<std::string> environment = default_environment();
  environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(speed));
  return environment;
}

// ---------------------------------------------------------------------------------------------
// What a kill may leave

// Whether a temporary of the log is in `directory`: a name of the log's with "." before it and
// "new" at its end.
bool temporary_left(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".secunda.txt.") && name.ends_with("new")) return true;
  }
  return false;
}

struct KillCheck {
  std::string before;   // the log as it was before the run
  std::string prefix;   // the earlier records and the header as a tick's rewrite writes them
  std::size_t lines{};  // lines of the log before the run
};

KillCheck kill_check(const std::vector<Record>& records, const std::string& name,
                     const std::string& date) {
  return {as_written(records), rewritten(records) + header(name, date), 6 * records.size()};
}

// The time the new record holds when the rest of a log after `prefix` is three number lines.
// Line feeds after the last line end read as part of it (a shorter rewrite leaves them until
// its cut).
std::optional<int> logged_time(std::string_view rest) {
  while (rest.ends_with("\r\n\n")) rest.remove_suffix(1);
  std::vector<int> numbers;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos || end == 0 || end > 9) return std::nullopt;
    for (const char c : rest.substr(0, end))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    numbers.push_back(std::stoi(std::string(rest.substr(0, end))));
    rest.remove_prefix(end + 2);
  }
  if (numbers.size() != 3) return std::nullopt;
  const Time t{numbers[0], numbers[1], numbers[2]};
  if (time_lines(Time::of(t.total())) != time_lines(t)) return std::nullopt;
  return t.total();
}

// Empty when the log in `directory` is one a kill may leave: the log as it was, or a whole
// rewrite whose new record holds a time from `earliest` to `latest` (never the new header
// alone); and it loads with every line. Otherwise what is wrong.
std::string judge_log(const fs::path& directory, const KillCheck& check, int earliest, int latest) {
  const std::string log = read_file(directory / "secunda.txt");
  std::size_t lines = 0;
  if (log == check.before) {
    lines = check.lines;
  } else if (log.starts_with(check.prefix)) {
    const std::optional<int> t = logged_time(std::string_view(log).substr(check.prefix.size()));
    if (!t) return "the new record's time lines are broken: " + printable(log);
    if (*t < earliest || *t > latest) {
      return "the log holds " + std::to_string(*t) + " s, not " + std::to_string(earliest) + ".." +
             std::to_string(latest);
    }
    lines = check.lines + 6;
  } else {
    return "neither the old log, nor it with the whole new header, nor a whole rewrite (" +
           std::to_string(log.size()) + " bytes): " + printable(log);
  }
  const Loaded loaded = load_log(directory);
  if (loaded.error != 0) return "the log does not load: error " + std::to_string(loaded.error);
  if (loaded.lines.size() != lines) {
    return "the log loads " + std::to_string(loaded.lines.size()) + " lines, not " +
           std::to_string(lines);
  }
  return {};
}

// A later timing run in `directory` must clear the temporaries a kill left: empty when it does
// and leaves a whole log with its own record last. Two are planted, of the old name and of a
// stopped writer's, since the later run makes one of its own on every tick.
std::string later_run_clears_temporary(const fs::path& directory) {
  const std::string mark = "the temporary a kill left\r\n";
  write_bytes(directory / kTemporary, mark);
  write_bytes(directory / kStaleTemporary, mark);
  PtySession session(options_in(directory, 50));
  start_to_prompt(session);
  go_to_start_prompt(session, "later", "02.03.2024");
  if (::testing::Test::HasFatalFailure()) return "the later run did not start";
  session.send(std::string(1, kEnter));
  if (!session.wait_until([&] { return shows_time_at_least(session, 0); }, kWait))
    return "the later run shows no time line";
  session.send(std::string(1, kInterruptKey));
  session.wait_exit(kWait);
  if (fs::exists(directory / kTemporary) || fs::exists(directory / kStaleTemporary)) {
    std::string listing;
    for (const auto& entry : fs::directory_iterator(directory))
      listing += " " + entry.path().filename().string();
    return "the temporary is still there after the later run's first tick (directory:" + listing +
           ")\n" + session.screen().dump();
  }
  const Loaded loaded = load_log(directory);
  if (loaded.error != 0 || loaded.lines.size() < 6 ||
      loaded.lines[loaded.lines.size() - 5] != "later")
    return "the later run's log does not end with its record";
  return {};
}

// ---------------------------------------------------------------------------------------------
// strace, attached to a running program

using support::killed_call;
using support::kKilledCalls;
using support::kTickMark;
using support::Landed;
using support::landed_call;
using support::read_trace;
using support::segments;
using support::Strace;
using support::Trace;
using support::TraceCall;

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

std::vector<std::string> as_nobody(const std::vector<std::string>& program);
using support::can_run_as_nobody;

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
      program = as_nobody({kProgram});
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
  if (!can_run_as_nobody()) GTEST_SKIP() << "not root, or no setpriv";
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

// ---------------------------------------------------------------------------------------------
// Signals on every screen

// A log of two runs (ivan 0:1:15, olga 1:1:40), as the second one left it.
const std::vector<Record> kTwoRuns = {{"ivan", "01.02.2006", {0, 1, 15}},
                                      {"olga", "02.02.2006", {1, 1, 40}}};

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

struct ScreenCase {
  const char* name;
  int speed;
  bool sixel;
  bool timing;  // a timing run: the log gets its record
  // Drives the program from its start to the screen; the session is started already.
  void (*reach)(PtySession&);
};

void reach_statistics_exit_menu(PtySession& session) {
  wait_for_command_prompt(session);
  session.send(std::string("statistika") + kEnter);
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.row_text(10) == kLeaveStatistics && frame_ends_at(session, {11, 1}, false);
      },
      kWait))
      << session.screen().dump();
}

const ScreenCase kScreens[] = {
    {"title wait", 4, false, false,
     [](PtySession& s) {
       // To the frame's end: the version on row 23, the cursor hidden below it.
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(9).find("секундомер") != std::string::npos &&
                    s.row_text(23).find("26.07.2006") != std::string::npos &&
                    frame_ends_at(s, {24, 1}, false);
           },
           kWait))
           << s.screen().dump();
     }},
    {"command prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send("ab");
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(8) == "ok ab" && frame_ends_at(s, {8, 6});
           },
           kWait));
     }},
    {"name prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string(1, kEnter));
       ASSERT_TRUE(s.wait_for_text(1, kNamePrompt, kWait)) << s.screen().dump();
       s.send("iv");
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(2) == "iv" && frame_ends_at(s, {2, 3});
           },
           kWait));
     }},
    {"date prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string(1, kEnter));
       ASSERT_TRUE(s.wait_for_text(1, kNamePrompt, kWait)) << s.screen().dump();
       s.send(std::string("ivan") + kEnter);
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(3) == kDatePrompt && frame_ends_at(s, {4, 1});
           },
           kWait))
           << s.screen().dump();
     }},
    {"start prompt", 20, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       go_to_start_prompt(s, "ivan", "03.03.2024");
     }},
    {"timing run", 20, false, true,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       go_to_start_prompt(s, "ivan", "03.03.2024");
       s.send(std::string(1, kEnter));
       ASSERT_TRUE(s.wait_until([&] { return shows_time_at_least(s, 2); }, kWait))
           << s.screen().dump();
     }},
    {"statistics view, a record's pause", 4, false, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string("statistika") + kEnter);
       // The first record's frame to its end: the cursor, hidden, below its time.
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.text_at(1, 1, 5) == "ivan " && frame_ends_at(s, {4, 1}, false);
           },
           kWait))
           << s.screen().dump();
     }},
    {"statistics view, exit menu", 20, false, false, reach_statistics_exit_menu},
    {"statistics view in sixel, exit menu", 20, true, false,
     [](PtySession& s) {
       wait_for_command_prompt(s);
       s.send(std::string("statistika") + kEnter);
       ASSERT_TRUE(
           s.wait_until([&] { return !s.screen().device_control_strings().empty(); }, kWait));
       s.pump(milliseconds(800));  // two records of 0.15 s each, then the exit menu
     }},
    {"statistics view, restart notice", 20, false, false,
     [](PtySession& s) {
       reach_statistics_exit_menu(s);
       s.send(std::string("n") + kEnter);
       ASSERT_TRUE(s.wait_until(
           [&] {
             return s.row_text(1) == kRestartNotice && frame_ends_at(s, {2, 3}, false);
           },
           kWait))
           << s.screen().dump();
     }},
};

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

// The terminal as the program left it: cursor shown, colours, scroll region and images reset.
void expect_terminal_restored(const PtySession& session, bool sixel) {
  EXPECT_TRUE(session.screen().cursor_visible()) << "the cursor is left hidden";
  EXPECT_TRUE(session.screen().pen_is_default()) << "colours not reset at the end";
  std::optional<ControlSequence> last_cursor_mode;
  std::optional<ControlSequence> last_region;
  for (const ControlSequence& c : control_sequences(session.output())) {
    if (c.parameters == "?25" && (c.final == 'h' || c.final == 'l')) last_cursor_mode = c;
    if (c.final == 'r' && (c.parameters.empty() || std::isdigit(c.parameters[0]))) last_region = c;
  }
  ASSERT_TRUE(last_cursor_mode.has_value());
  EXPECT_EQ(last_cursor_mode->final, 'h') << "the last cursor mode hides it";
  if (last_region) {
    EXPECT_TRUE(last_region->parameters.empty() || last_region->parameters == "1;25")
        << "scroll region left at " << last_region->parameters;
  }
  if (sixel) {
    int painted = 0;
    const Screen& screen = session.screen();
    for (int y = 0; y < screen.pixel_height(); ++y)
      for (int x = 0; x < screen.pixel_width(); ++x) painted += screen.pixel(x, y) != 0;
    EXPECT_EQ(painted, 0) << "the image is left on the screen";
  }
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
                                   "set -m; \"$@\"; stty -a > stopped.txt; sleep 1; fg", "sh"};
  const std::vector<std::string> command = wrapped({kProgram});
  argv.insert(argv.end(), command.begin(), command.end());
  session.start(argv);
  ASSERT_NO_FATAL_FAILURE(wait_for_command_prompt(session));
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "ivan", "03.03.2024"));
  session.send(std::string(1, kEnter));
  ASSERT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 3); }, kWait));
  const int stopped_at = last_time_shown(session.screen())->total();
  const auto stopped_real = std::chrono::steady_clock::now();

  session.send(std::string(1, kSuspendKey));
  ASSERT_TRUE(session.wait_until([&] { return fs::exists(dir.path() / "stopped.txt"); }, kWait))
      << "the program did not stop";
  session.pump(milliseconds(100));  // stty has written its report
  expect_cooked(read_file(dir.path() / "stopped.txt"));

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

// ---------------------------------------------------------------------------------------------
// Full disks and failing calls

using support::Mount;

// Fills the file system of `directory` to the last byte with a file of its own.
void fill_up(const fs::path& directory) {
  const int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  for (std::size_t size = block.size(); size > 0;) {
    const ssize_t put = ::write(fd, block.data(), size);
    if (put <= 0) size /= 2;  // ENOSPC: try what still fits
  }
  ::close(fd);
}

// A log of program-written records exactly `bytes` long (its last record's name is padded).
std::string log_of_size(std::size_t bytes) {
  std::vector<Record> records = many_records(40);
  const std::size_t base = as_written(records).size();
  // Spread over the names from the last one back, none longer than a field reads whole.
  std::size_t padding = bytes > base ? bytes - base : 0;
  for (auto r = records.rbegin(); r != records.rend() && padding > 0; ++r) {
    const std::size_t added = std::min<std::size_t>(padding, 200);
    r->name += std::string(added, 'x');
    padding -= added;
  }
  return as_written(records);
}

// How the program ended on a failure: its status and report, and the log it left.
void expect_error_end(PtySession& session, int error) {
  const ExitStatus status = session.wait_exit(kWait);
  EXPECT_TRUE(status.finished && status.exit_code == error) << status.describe();
  EXPECT_EQ(reported_error(session.screen()), error) << session.screen().dump();
  expect_terminal_restored(session, false);
}

TEST(DiskFull, AtTheHeaderAppendAndInTheRewritesTheLogStaysAsItWas) {
  TempDir probe;
  Mount probe_mount;
  if (!probe_mount.tmpfs(probe.path(), 64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here";

  struct Case {
    const char* name;
    std::optional<std::size_t> log_size;  // nullopt: no log
    bool fill_before;                     // full before the run starts
    int fill_after_ticks;                 // else full once this time is shown
    // What the log is to hold at the end: as it was, or the last tick's rewrite. The header
    // reaches the log only with the first tick's rewrite, so a full disk before or at that
    // rewrite leaves the log as it was.
    bool rewritten;
  };
  // A log whose rewrite at 9 s ends at a page's end: the next tick's longer log needs a new page,
  // and as its change crosses a block's end it is made anew, which needs room for a copy.
  const std::size_t at_page_end = [] {
    std::size_t rewrite = header("tester", "01.02.2024").size() + time_lines(Time::of(9)).size();
    for (const std::string& line : load_bytes(log_of_size(6000)).lines)
      rewrite += text_line(line).size();
    return 6000 + 8192 - rewrite;
  }();
  const Case cases[] = {
      {"header append, no room at all", 8192, true, 0, false},
      {"header append, 20 bytes of room", 8192 - 20, true, 0, false},
      {"header append on a missing log", std::nullopt, true, 0, false},
      {"first tick's rewrite (the new copy does not fit)", 6000, true, 0, false},
      {"a later tick's rewrite that needs room", at_page_end, false, 3, true},
  };
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseResult outcome;
    TempDir dir;
    Mount mount;
    ASSERT_TRUE(mount.tmpfs(dir.path(), 64 * 1024));
    const fs::path log = dir.path() / "secunda.txt";
    std::string before;
    if (c.log_size) {
      before = log_of_size(*c.log_size);
      ASSERT_EQ(before.size(), *c.log_size);
      write_bytes(log, before);
    }
    if (c.fill_before) {
      ASSERT_NO_FATAL_FAILURE(fill_up(dir.path()));
    }

    PtySession session(options_in(dir.path(), 20));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
    session.send(std::string(1, kEnter));
    if (!c.fill_before) {
      ASSERT_TRUE(session.wait_until(
          [&] { return shows_time_at_least(session, c.fill_after_ticks); }, kWait));
      // Filled again after a rewrite that was under way has put its file in place and freed
      // the old one's room.
      ASSERT_NO_FATAL_FAILURE(fill_up(dir.path()));
      session.pump(milliseconds(30));
      ASSERT_NO_FATAL_FAILURE(fill_up(dir.path()));
    }
    expect_error_end(session, 61);

    if (!c.log_size) {
      EXPECT_FALSE(fs::exists(log)) << "a log was left on the full disk";
    } else if (!c.rewritten) {
      EXPECT_TRUE(read_file(log) == before) << printable(read_file(log));
    } else {
      const std::optional<Time> shown = last_time_shown(session.screen());
      ASSERT_TRUE(shown.has_value());
      const Loaded earlier = load_bytes(before);
      std::string expected;
      for (const std::string& line : earlier.lines) expected += text_line(line);
      EXPECT_TRUE(read_file(log) == expected + header("tester", "01.02.2024") + time_lines(*shown))
          << "not the log of the last tick shown: " << printable(read_file(log));
    }
    EXPECT_FALSE(temporary_left(dir.path())) << "the temporary was left";
    ended += outcome.passed();
  }
  std::cout << "[ faults   ] disk full: " << std::size(cases) << " cases, " << ended
            << " reported 61 with the log as before\n";
}

// Errors given to the calls of a steady tick: each is reported with its number and the log
// stays as the tick before left it, or the rewrite finds another way and the run goes on.
TEST(InjectedFaults, EachFailingCallOfATickIsReportedAndTheLogKept) {
  // The 10th second's tick makes the log longer: where its change crosses a block's end it
  // replaces the log by a new file, else it writes the change over the old bytes, extending
  // them. The minute's tick makes it shorter, in one write and a cut. A tick that only changes
  // a digit (the 4th to 9th) writes that digit over the old one.
  enum class Tick { kReplacing, kExtending, kShortening, kInPlace };
  struct Case {
    Tick tick;
    const char* call;
    const char* error;
    int when;    // which call of its kind in the tick
    int number;  // the run-time error reported; 0: the run goes on
  };
  constexpr Tick R = Tick::kReplacing;
  constexpr Tick E = Tick::kExtending;
  constexpr Tick S = Tick::kShortening;
  constexpr Tick P = Tick::kInPlace;
  const Case cases[] = {
      {R, "write", "ENOSPC", 1, 61},
      {R, "write", "EDQUOT", 1, 61},
      {R, "write", "EFBIG", 1, 61},
      {R, "write", "EIO", 1, 72},
      {R, "fsync", "ENOSPC", 1, 61},
      {R, "fsync", "EIO", 1, 72},
      {R, "close", "EIO", 2, 72},
      {R, "rename", "EXDEV", 1, 74},
      {R, "rename", "EACCES", 1, 75},
      {R, "rename", "EROFS", 1, 70},
      {R, "openat", "EMFILE", 1, 67},
      {R, "openat", "ENFILE", 1, 67},
      {R, "openat", "ENOMEM", 1, 7},
      {R, "openat", "ENOSPC", 2, 61},
      {R, "openat", "EINVAL", 2, 51},
      {R, "openat", "EACCES", 2, 0},  // no temporary allowed: the log is rewritten in place
      {R, "fsync", "EIO", 2, 0},      // the directory's sync: the new log is in place already
      {R, "write", "EIO", 2, 0},      // the terminal's: nothing to report it on
      {E, "pwrite64", "ENOSPC", 1, 61},
      {E, "pwrite64", "EIO", 1, 72},
      {E, "close", "EIO", 1, 72},
      {S, "pwrite64", "EIO", 1, 72},
      {S, "ftruncate", "EIO", 1, 72},  // the longer bytes are put back
      {P, "pwrite64", "ENOSPC", 1, 61},
      {P, "pwrite64", "EIO", 1, 72},
      {P, "openat", "EMFILE", 1, 67},
      {P, "openat", "EPERM", 1, 75},
      {P, "close", "EIO", 1, 72},
      // The fstat of the log (glibc makes it a newfstatat): the file cannot be told unchanged,
      // and is compared anew instead.
      {P, "newfstatat", "EIO", 1, 0},
      {P, "write", "EIO", 1, 0},  // the terminal's
  };
  // Records whose rewrite at 9 s is `end` bytes past a block's start, a multiple of 512: 0 puts
  // the change of the 10th second across the block's end.
  auto records_ending_at = [](std::size_t end) {
    std::vector<Record> records = many_records(20);
    const std::size_t at_9 = rewritten(records).size() + header("tester", "01.02.2024").size() +
                             time_lines(Time::of(9)).size();
    // Spread over the names, none longer than a field reads whole.
    std::size_t padding = (512 + end - at_9 % 512) % 512;
    for (auto r = records.begin(); r != records.end() && padding > 0; ++r) {
      const std::size_t added = std::min<std::size_t>(padding, 200);
      r->name += std::string(added, 'x');
      padding -= added;
    }
    return records;
  };
  const std::vector<Record> records = records_ending_at(100);
  const std::vector<Record> crossing = records_ending_at(0);

  // One run with the error given to the call; what it shows, without judging it yet.
  struct Run {
    bool attached = false;
    std::optional<Landed> landed;
    ExitStatus status;
    int reported = 0;
    bool went_on = false;    // more ticks came after the error
    bool log_whole = false;  // the log of the last tick shown (or the one after it)
    bool temporary = false;  // the temporary is left
    std::string log;
  };
  auto run = [&](const Case& c) {
    Run r;
    TempDir dir;
    TempDir traces;
    const std::vector<Record>& logged = c.tick == Tick::kReplacing ? crossing : records;
    const std::string prefix = rewritten(logged) + header("tester", "01.02.2024");
    write_bytes(dir.path() / "secunda.txt", as_written(logged));
    // The minute is reached in 1.2 s at 50 times the speed.
    SessionOptions o = options_in(dir.path(), c.tick == Tick::kShortening ? 50 : 20);
    // A leak check at the end of a sanitizer build cannot work in a traced process.
    o.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    PtySession session(o);
    start_to_prompt(session);
    go_to_start_prompt(session, "tester", "01.02.2024");
    if (::testing::Test::HasFatalFailure()) return r;
    session.send(std::string(1, kEnter));
    const int attach_after = c.tick == Tick::kInPlace ? 3 : c.tick == Tick::kShortening ? 58 : 8;
    session.wait_until([&] { return shows_time_at_least(session, attach_after); }, kWait);
    // Attached right after a tick, in the sleep before the next one.
    const int ticks = time_lines_shown(session);
    session.wait_until([&] { return time_lines_shown(session) > ticks; }, kWait);
    Strace strace(session.pid(), traces.path() / "trace",
                  std::string(c.call) + ":error=" + c.error + ":when=" + std::to_string(c.when));
    r.attached = strace.attached(kWait);
    if (!r.attached) return r;
    if (c.number == 0) {
      const int now = last_time_shown(session.screen())->total();
      r.went_on = session.wait_until([&] { return shows_time_at_least(session, now + 3); }, kWait);
      session.send(std::string(1, kInterruptKey));
    }
    r.status = session.wait_exit(kWait);
    if (!r.status.finished) {
      session.send_signal(SIGKILL);
      session.wait_exit(kWait);
    }
    strace.wait();
    r.landed = landed_call(read_trace(traces.path() / "trace"), "(INJECTED)");
    r.reported = reported_error(session.screen());
    r.log = read_file(dir.path() / "secunda.txt");
    const std::optional<Time> last = last_time_shown(session.screen());
    // The log of the tick after the last shown is whole too: when the run went on, and when
    // the close that failed came after the write over the old bytes.
    const bool next_written =
        c.number == 0 || (c.tick != Tick::kReplacing && std::string_view(c.call) == "close");
    r.log_whole =
        last && (r.log == prefix + time_lines(*last) ||
                 (next_written && r.log == prefix + time_lines(Time::of(last->total() + 1))));
    r.temporary = temporary_left(dir.path());
    return r;
  };

  int kept = 0;
  for (const Case& c : cases) {
    const char* const tick = c.tick == Tick::kReplacing    ? "replacing"
                             : c.tick == Tick::kExtending  ? "extending"
                             : c.tick == Tick::kShortening ? "shortening"
                                                           : "in place";
    SCOPED_TRACE(std::string(tick) + ": " + c.call + " #" + std::to_string(c.when) +
                 " fails with " + c.error);
    const CaseResult outcome;
    // The attach can still fall inside a tick on a loaded machine: then the call given the
    // error is another one, and the case is run again.
    Run r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      r = run(c);
      ASSERT_FALSE(HasFatalFailure());
      if (!r.attached) GTEST_SKIP() << "strace cannot attach here";
      // Only a minute's tick cuts the log: any of them is the tick meant.
      const bool cut_only = std::string_view(c.call) == "ftruncate";
      if (r.landed && (r.landed->segment == 1 || cut_only) && r.landed->number == c.when) break;
    }
    ASSERT_TRUE(r.landed.has_value()) << "nothing was injected";
    if (std::string_view(c.call) != "ftruncate") {
      EXPECT_EQ(r.landed->segment, 1u) << r.landed->line;
    }
    EXPECT_EQ(r.landed->number, c.when) << r.landed->line;
    if (c.number == 0) {
      EXPECT_TRUE(r.went_on) << "the run stopped";
      EXPECT_EQ(r.status.signal, SIGINT) << r.status.describe();
    } else {
      EXPECT_TRUE(r.status.finished && r.status.exit_code == c.number) << r.status.describe();
      EXPECT_EQ(r.reported, c.number);
    }
    EXPECT_TRUE(r.log_whole) << printable(r.log);
    EXPECT_FALSE(r.temporary) << "the temporary was left";
    kept += outcome.passed();
  }
  std::cout << "[ faults   ] injected errors: " << std::size(cases) << " cases, " << kept
            << " reported as mapped with the log kept\n";
}

// ---------------------------------------------------------------------------------------------
// Logs that may not be written

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  timespec modified{};
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && mode == o.mode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileState state_of(const fs::path& path) {
  FileState s;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    s.mode = status.st_mode;
    s.modified = status.st_mtim;
  }
  s.bytes = read_file(path);
  return s;
}

// The program as the unprivileged user can start it: a copy in a directory anyone may enter,
// since the build may lie where only its owner can go (a checkout in root's home, mode 0700).
const std::string& program_for_nobody() {
  static const TempDir directory;  // lives as long as the test program
  static const std::string copy = [] {
    fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    const fs::path path = directory.path() / fs::path(kProgram).filename();
    fs::copy_file(kProgram, path);
    return path.string();
  }();
  return copy;
}

// The program run as the unprivileged user.
std::vector<std::string> as_nobody(const std::vector<std::string>& program) {
  return support::as_nobody(wrapped(program));
}

using support::Immutable;

enum class Protection { kMode444AsNobody, kImmutable, kReadOnlyMount };

const char* describe(Protection p) {
  switch (p) {
    case Protection::kMode444AsNobody:
      return "mode 0444, run as an unprivileged user";
    case Protection::kImmutable:
      return "chattr +i";
    case Protection::kReadOnlyMount:
      return "read-only bind mount";
  }
  return "";
}

// The log protected before the program starts (at the header append of a timing run, or at the
// statistics view's check that it exists), or during a timing run (at the next tick's rewrite).
TEST(ReadOnlyLog, FailsWithTheFileLayersErrorAndIsLeftUntouched) {
  struct Case {
    Protection protection;
    bool during_run;
    bool statistics;
    int error;
  };
  const Case cases[] = {
      {Protection::kMode444AsNobody, false, false, 75},
      {Protection::kMode444AsNobody, false, true, 75},
      {Protection::kMode444AsNobody, true, false, 75},
      {Protection::kImmutable, false, false, 75},
      {Protection::kImmutable, false, true, 75},
      {Protection::kImmutable, true, false, 75},
      {Protection::kReadOnlyMount, false, false, 70},
      {Protection::kReadOnlyMount, false, true, 70},
      {Protection::kReadOnlyMount, true, false, 70},
  };
  int tried = 0, untouched = 0;
  std::ostringstream skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(describe(c.protection)) + (c.during_run   ? ", during a timing run"
                                                        : c.statistics ? ", statistics view"
                                                                       : ", timing run"));
    const CaseResult outcome;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // the directory is anyone's to write
    const fs::path log = dir.path() / "secunda.txt";
    write_bytes(log, as_written(kTwoRuns));
    fs::path run_in = dir.path();
    std::vector<std::string> program = {kProgram};

    TempDir bind_point;
    Mount mount;
    std::optional<Immutable> immutable;
    // Protects the log; false when that is not possible here.
    auto protect = [&]() -> bool {
      switch (c.protection) {
        case Protection::kMode444AsNobody:
          fs::permissions(log,
                          fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
          return true;
        case Protection::kImmutable:
          immutable.emplace(log);
          return immutable->set();
        case Protection::kReadOnlyMount:
          return mount.remount_read_only();
      }
      return false;
    };
    if (c.protection == Protection::kMode444AsNobody) {
      if (!can_run_as_nobody()) {
        skipped << " " << describe(c.protection) << " (not root, or no setpriv);";
        continue;
      }
      program = as_nobody({program_for_nobody()});
      ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);  // the user's own log
    }
    if (c.protection == Protection::kReadOnlyMount) {
      // The program works in the bind mount, which becomes read-only.
      if (!mount.bind(dir.path(), bind_point.path())) {
        skipped << " " << describe(c.protection) << " (mount not permitted);";
        continue;
      }
      run_in = bind_point.path();
    }
    if (!c.during_run && !protect()) {
      skipped << " " << describe(c.protection) << " (not supported here);";
      continue;
    }

    PtySession session(options_in(run_in, 20));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session, program));
    if (c.statistics) {
      session.send(std::string("statistika") + kEnter);
    } else {
      ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
      session.send(std::string(1, kEnter));
    }
    if (c.during_run) {
      ASSERT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 2); }, kWait));
      ASSERT_TRUE(protect()) << "could not protect the log during the run";
      session.pump(milliseconds(30));  // a rewrite under way has finished
    }
    const FileState before = state_of(log);
    ++tried;
    expect_error_end(session, c.error);
    if (c.during_run) {
      const std::string prefix = rewritten(kTwoRuns) + header("tester", "01.02.2024");
      EXPECT_TRUE(read_file(log) == prefix + time_lines(*last_time_shown(session.screen())))
          << "not the log of the last tick shown: " << printable(read_file(log));
    }
    EXPECT_TRUE(state_of(log) == before) << "the log was touched: " << printable(read_file(log));
    if (!c.during_run) {
      EXPECT_TRUE(read_file(log) == as_written(kTwoRuns)) << printable(read_file(log));
    }
    EXPECT_FALSE(temporary_left(dir.path()));
    untouched += outcome.passed();
  }
  std::cout << "[ faults   ] read-only log: " << tried << " cases, " << untouched
            << " reported with the log untouched;" << (skipped.str().empty() ? " none" : "")
            << " skipped:" << skipped.str() << "\n";
}

// A directory that may not be written holding a log that may: the rewrite cannot make its new
// file there and rewrites the log in place, so the run works.
TEST(ReadOnlyLog, AnUnwritableDirectoryWithAWritableLogStillRuns) {
  struct Case {
    const char* name;
    bool immutable_directory;  // else mode 0555, run as the unprivileged user
  };
  int worked = 0, tried = 0;
  for (const Case c :
       {Case{"directory mode 0555, unprivileged user", false}, Case{"directory chattr +i", true}}) {
    SCOPED_TRACE(c.name);
    const CaseResult outcome;
    TempDir dir;
    const fs::path log = dir.path() / "secunda.txt";
    write_bytes(log, as_written(kTwoRuns));
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read |
                             fs::perms::others_write);
    std::vector<std::string> program = {kProgram};
    std::optional<Immutable> immutable;
    if (c.immutable_directory) {
      immutable.emplace(dir.path());
      if (!immutable->set()) continue;
    } else {
      if (!can_run_as_nobody()) continue;
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
      program = as_nobody({program_for_nobody()});
    }
    ++tried;
    PtySession session(options_in(dir.path(), 20));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session, program));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
    session.send(std::string(1, kEnter));
    EXPECT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 3); }, kWait))
        << session.screen().dump();
    session.send(std::string(1, kInterruptKey));
    const ExitStatus status = session.wait_exit(kWait);
    EXPECT_EQ(status.signal, SIGINT) << status.describe();
    const Time last = *last_time_shown(session.screen());
    const std::string prefix = rewritten(kTwoRuns) + header("tester", "01.02.2024");
    const std::string written = read_file(log);
    EXPECT_TRUE(written == prefix + time_lines(last) ||
                written == prefix + time_lines(Time::of(last.total() + 1)))
        << printable(written);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    worked += outcome.passed();
  }
  if (tried == 0) GTEST_SKIP() << "neither root with setpriv nor chattr here";
  std::cout << "[ faults   ] unwritable directory: " << tried << " cases, " << worked
            << " ran with the log whole\n";
}

// ---------------------------------------------------------------------------------------------
// Logs damaged by other means

// What a stream of terminal output holds outside the program's well-formed sequences.
struct OutputScan {
  std::vector<std::string> problems;  // each byte or sequence no data may bring about
  int bells = 0;                      // BEL on its own: the beep of byte 7
  int strings = 0;                    // device control and application program strings
};

// Allowed: printable ASCII, CR, LF and BS, well-formed UTF-8 of no C1 control, CSI sequences,
// ESC 7 and ESC 8, and DCS or APC strings of printable bytes ended by ST (the images of the
// graphics views). Never an OSC, a lone ESC, another C0 byte or DEL.
OutputScan scan_output(std::string_view out) {
  OutputScan scan;
  auto problem = [&](std::size_t at, const std::string& what) {
    if (scan.problems.size() < 8)
      scan.problems.push_back(what + " at byte " + std::to_string(at) + ": " +
                              printable(out.substr(at > 20 ? at - 20 : 0, 40)));
  };
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      if (i + 1 >= out.size()) {
        problem(i, "ESC at the end");
        break;
      }
      const char kind = out[i + 1];
      if (kind == '[') {
        std::size_t j = i + 2;
        while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3F) ++j;
        while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x2F) ++j;
        if (j >= out.size() || out[j] < 0x40 || out[j] > 0x7E) {
          problem(i, "malformed CSI");
          i = j;
          continue;
        }
        i = j + 1;
      } else if (kind == '7' || kind == '8') {
        i += 2;
      } else if (kind == 'P' || kind == '_') {
        const std::size_t end = out.find("\x1b\\", i + 2);
        if (end == std::string_view::npos) {
          problem(i, "unterminated string");
          break;
        }
        for (std::size_t j = i + 2; j < end; ++j) {
          const auto c = static_cast<unsigned char>(out[j]);
          if (c < 0x20 || c > 0x7E) {
            problem(j, "control or 8-bit byte inside a string");
            break;
          }
        }
        ++scan.strings;
        i = end + 2;
      } else if (kind == ']') {
        problem(i, "OSC");
        i += 2;
      } else {
        problem(i, "other escape");
        i += 2;
      }
    } else if (b == 0x07) {
      ++scan.bells;
      ++i;
    } else if (b == '\r' || b == '\n' || b == '\b' || (b >= 0x20 && b < 0x7F)) {
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      problem(i, "control byte");
      ++i;
    } else {
      // UTF-8: a lead byte, its continuation bytes, no overlong form, no C1 control.
      const int extra = b >= 0xC2 && b <= 0xDF   ? 1
                        : b >= 0xE0 && b <= 0xEF ? 2
                        : b >= 0xF0 && b <= 0xF4 ? 3
                                                 : -1;
      // A broken sequence counts once: its lead byte and the continuation bytes after it.
      auto skip_broken = [&] {
        problem(i, "invalid UTF-8");
        ++i;
        while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
      };
      if (extra < 0 || i + static_cast<std::size_t>(extra) >= out.size()) {
        skip_broken();
        continue;
      }
      std::uint32_t c = b & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
      bool valid = true;
      for (int k = 1; valid && k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]);
        valid = (next & 0xC0) == 0x80;
        c = c << 6 | (next & 0x3F);
      }
      const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
      if (!valid || c < least[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        skip_broken();
        continue;
      }
      if (c >= 0x80 && c <= 0x9F) problem(i, "C1 control");
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  return scan;
}

TEST(OutputScan, TellsWellFormedOutputFromRawControlBytes) {
  const std::string esc(1, kEsc);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t problems;
    int bells;
    int strings;
  };
  const Case cases[] = {
      {"text, CSI, ESC 7/8, CR LF BS",
       "ab\r\n\b" + esc + "[1;24r" + esc + "[?25h" + esc + "7" + esc + "8" + "Привет←", 0, 0, 0},
      {"a bell and a sixel string", "\a" + esc + "Pq#0;2;0;0;0~-" + esc + "\\", 0, 1, 1},
      {"OSC title", esc + "]0;pwned\a", 1, 1, 0},
      {"raw ESC of data", esc + "x", 1, 0, 0},
      {"form feed", "a\fb", 1, 0, 0},
      {"DEL", "a\x7f", 1, 0, 0},
      {"C1 CSI as UTF-8", "\xC2\x9B", 1, 0, 0},
      {"raw byte 9Bh",
       "\x9B"
       "31m",
       1, 0, 0},
      {"overlong in two bytes", "\xC0\xAF", 1, 0, 0},
      {"overlong in three bytes",
       "\xE0\x81\xBF"
       "a",
       1, 0, 0},
      {"a lone continuation byte",
       "a\x80"
       "b",
       1, 0, 0},
      {"string with a raw ESC inside", esc + "Pq" + esc + "[31m" + esc + "\\", 1, 0, 1},
      {"cut-off CSI", esc + "[12", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputScan scan = scan_output(c.bytes);
    EXPECT_EQ(scan.problems.size(), c.problems);
    EXPECT_EQ(scan.bells, c.bells);
    EXPECT_EQ(scan.strings, c.strings);
  }
}

std::string fixture(const char* name) {
  return read_file(kDamaged / name);
}

struct StatisticsEnd {
  ExitStatus status;
  OutputScan scan;
};

// The statistics view of `log` to its end: the page prompt answered n, the exit menu y. `check`
// looks at the screen once the view waits for an answer (or has ended).
StatisticsEnd view_statistics(const std::string& log, bool sixel,
                              const std::function<void(const PtySession&)>& check,
                              int speed = 100) {
  TempDir dir;
  write_bytes(dir.path() / "secunda.txt", log);
  SessionOptions o = options_in(dir.path(), speed);
  o.sixel = sixel;
  PtySession session(o);
  start_to_prompt(session);
  session.send(std::string("statistika") + kEnter);
  if (sixel) {
    // The texts are pixels here: the answers are typed ahead, which the line editor keeps.
    session.pump(milliseconds(1500));
    check(session);
    session.send(std::string("n") + kEnter + "y" + kEnter);
    StatisticsEnd end{session.wait_exit(kWait), scan_output(session.output())};
    EXPECT_GT(end.scan.strings, 0) << "no image was shown";
    EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == log)
        << "the statistics view wrote the log";
    return end;
  }
  // At the page prompt or the exit menu: keys typed from here on answer it.
  auto waiting = [&](const std::string& text) { return shows_text(session, text); };
  session.wait_until([&] { return waiting(kNextPage) || waiting(kLeaveStatistics); }, kWait);
  session.pump(milliseconds(50));
  check(session);
  if (shows_text(session, kNextPage)) {
    session.send(std::string("n") + kEnter);
    session.wait_until([&] { return waiting(kLeaveStatistics); }, kWait);
  }
  session.send(std::string("y") + kEnter);
  StatisticsEnd end{session.wait_exit(kWait), scan_output(session.output())};
  EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == log) << "the statistics view wrote the log";
  return end;
}

// A timing run on `log`: the log afterwards holds `lines` as text lines, then the new record.
void expect_timing_run_keeps(const std::string& log, const std::vector<std::string>& lines) {
  TempDir dir;
  write_bytes(dir.path() / "secunda.txt", log);
  PtySession session(options_in(dir.path(), 50));
  ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
  ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
  session.send(std::string(1, kEnter));
  ASSERT_TRUE(session.wait_until([&] { return shows_time_at_least(session, 1); }, kWait))
      << session.screen().dump();
  session.send(std::string(1, kInterruptKey));
  session.wait_exit(kWait);
  std::string prefix;
  for (const std::string& line : lines) prefix += text_line(line);
  prefix += header("tester", "01.02.2024");
  const std::string written = read_file(dir.path() / "secunda.txt");
  const Time last = *last_time_shown(session.screen());
  EXPECT_TRUE(written == prefix + time_lines(last) ||
              written == prefix + time_lines(Time::of(last.total() + 1)))
      << "the log after a timing run: " << printable(written, 400);
  const OutputScan scan = scan_output(session.output());
  EXPECT_EQ(scan.problems, std::vector<std::string>{});
  EXPECT_EQ(scan.bells, 0);
  EXPECT_EQ(scan.strings, 0);
}

TEST(DamagedLog, EachFixtureShowsSafelyAndKeepsItsLinesThroughATimingRun) {
  const std::string ivan = "~~~~~~~~~~|ivan|01.02.2006|0|0|15";
  struct Case {
    const char* file;
    bool sixel;
    std::vector<std::pair<int, std::string>> rows;  // the first ten cells of rows of the view
    int view_error;                                 // the error the view ends with, or 0
    int bells;                                      // beeps the view sounds (bytes 7 shown)
    const char* lines;  // the lines a run keeps, split at '|'; null: what the file layer reads
  };
  const Case cases[] = {
      {"control_bytes.txt",
       false,
       {{1, "bellbell  "},
        {4, "tab     ta"},
        {7, "esc←[31mre"},
        {10, "title←]0;p"},
        {13, "clip←]52;c"},
        {16, "move←[H←[2"},
        {19, "dcs←Pq#0;2"},
        {20, "apc←_Gi=1;"}},
       0,
       3,
       nullptr},
      {"control_bytes.txt", true, {}, 0, 3, nullptr},
      {"form_feed.txt",
       false,
       {{1, "after     "}, {2, "01.02.2006"}, {3, "0:0:5     "}},
       0,
       0,
       nullptr},
      {"cp866.txt",
       false,
       {{1, "Иван Петро"},
        {2, "01.02.2006"},
        {3, "1:2:3     "},
        {4, "Ёжик      "},
        {5, "январь    "},
        {6, "0:0:5     "}},
       0,
       0,
       nullptr},
      {"long_line.txt",
       false,
       {{1, "          "},
        {2, std::string(10, 'a')},
        {5, std::string(10, 'a')},
        {6, std::string(10, 'a')},
        {7, "01.02.2006"},
        {8, kNoMoreRecords.substr(0, 10)}},
       0,
       0,
       nullptr},
      {"quote_inside.txt",
       false,
       {{1, "iv        "}, {2, "an\"       "}, {3, "01.02.2006"}},
       0,
       0,
       nullptr},
      {"eof_mark_inside.txt",
       false,
       {{1, "ivan      "}, {3, "0:0:15    "}, {4, kNoMoreRecords.substr(0, 10)}},
       0,
       0,
       nullptr},
      {"eof_mark_at_end.txt", false, {{1, "ivan      "}, {3, "0:0:15    "}}, 0, 0, nullptr},
      {"no_final_line_end.txt", false, {}, 62, 0, ivan.c_str()},
      {"no_final_line_end_quoted.txt",
       false,
       {{1, "ivan      "}, {3, "0:0:15    "}},
       0,
       0,
       nullptr},
      {"huge_time.txt", false, {}, 6, 0, nullptr},
      {"odd_numbers.txt",
       false,
       {{1, "neg       "}, {3, "0:0:-5    "}, {6, "&HFFFF:0:5"}, {9, "99999:0:5 "}},
       0,
       0,
       nullptr},
  };
  int safe = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.sixel ? " (sixel view)" : " (cell view)"));
    const CaseResult outcome;
    const std::string log = fixture(c.file);
    ASSERT_FALSE(log.empty());
    const StatisticsEnd end = view_statistics(log, c.sixel, [&](const PtySession& session) {
      for (const auto& [row, text] : c.rows)
        EXPECT_EQ(session.text_at(row, 1, 10), text) << "row " << row << "\n"
                                                     << session.screen().dump();
    });
    if (c.view_error != 0) {
      EXPECT_EQ(end.status.exit_code, c.view_error) << end.status.describe();
    } else {
      EXPECT_TRUE(end.status.finished && end.status.exit_code == 0) << end.status.describe();
    }
    EXPECT_EQ(end.scan.problems, std::vector<std::string>{});
    EXPECT_EQ(end.scan.bells, c.bells) << "beeps";
    if (!c.sixel) {
      EXPECT_EQ(end.scan.strings, 0) << "image strings in the cell view";
    }

    std::vector<std::string> lines;
    if (c.lines != nullptr) {
      std::istringstream parts(c.lines);
      for (std::string part; std::getline(parts, part, '|');) lines.push_back(part);
    } else {
      const Loaded loaded = load_bytes(log);
      ASSERT_EQ(loaded.error, 0);
      lines = loaded.lines;
    }
    if (!c.sixel) {
      ASSERT_NO_FATAL_FAILURE(expect_timing_run_keeps(log, lines));
    }
    safe += outcome.passed();
  }
  std::cout << "[ damaged  ] fixtures: " << std::size(cases) << " cases, " << safe
            << " shown safely and kept by a timing run\n";
}

std::string empty_lines(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += "\r\n";
  return log;
}

// `records` records of separator, "n", "d", 0, 0, 0 (63 bytes of string space each: 18 for the
// separator, 9 for each other line), then one line of `last` letters (last + 8 bytes).
std::string filling_log(int records, std::size_t last) {
  std::string log;
  for (int i = 0; i < records; ++i)
    log += header("n", "d") + text_line("0") + text_line("0") + text_line("0");
  return log + text_line(std::string(last, 'z'));
}

// The limits on a log's size, at their thresholds. The string space for the loaded lines is
// 65,536 bytes less 24 taken at start and 168 for the file being read, less what the program
// holds then. In the statistics view that is the command text "statistika" (18): 65,326 bytes,
// so 1,036 records (65,268) and a line of 50 letters (58) fit exactly, and 51 letters do not. In a
// timing run it is the name "tester" (14), the date "01.02.2024" (18) and the new header
// (18 + 14 + 18): 65,262 bytes, so 1,035 records (65,205) and a line of 49 letters (57) fit,
// and 50 do not. The list of loaded lines holds 16,383 lines; empty lines cost no string space.
TEST(DamagedLog, SizeLimitsAtTheirThresholds) {
  struct Case {
    const char* name;
    std::string log;
    bool statistics;
    int error;
  };
  const Case cases[] = {
      {"16,383 lines, statistics view", empty_lines(16'383), true, 0},
      {"16,384 lines, statistics view", empty_lines(16'384), true, 7},
      {"16,380 lines and a new header, timing run", empty_lines(16'380), false, 0},
      {"16,381 lines and a new header, timing run", empty_lines(16'381), false, 7},
      {"string space just full, statistics view", filling_log(1036, 50), true, 0},
      {"string space one byte over, statistics view", filling_log(1036, 51), true, 14},
      {"string space just full, timing run", filling_log(1035, 49), false, 0},
      {"string space one byte over, timing run", filling_log(1035, 50), false, 14},
  };
  int held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseResult outcome;
    if (c.statistics) {
      const StatisticsEnd end = view_statistics(c.log, false, [](const PtySession&) {});
      EXPECT_TRUE(end.status.finished && end.status.exit_code == c.error) << end.status.describe();
      EXPECT_EQ(end.scan.problems, std::vector<std::string>{});
    } else if (c.error == 0) {
      const Loaded loaded = load_bytes(c.log);
      ASSERT_EQ(loaded.error, 0);
      ASSERT_NO_FATAL_FAILURE(expect_timing_run_keeps(c.log, loaded.lines));
    } else {
      TempDir dir;
      write_bytes(dir.path() / "secunda.txt", c.log);
      PtySession session(options_in(dir.path(), 50));
      ASSERT_NO_FATAL_FAILURE(start_to_prompt(session));
      ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
      session.send(std::string(1, kEnter));
      expect_error_end(session, c.error);
      EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == c.log) << "the log was changed";
    }
    held += outcome.passed();
  }
  std::cout << "[ damaged  ] size limits: " << std::size(cases) << " cases, " << held
            << " at their thresholds\n";
}

// ---------------------------------------------------------------------------------------------
// Resizes

std::vector<std::string> rows_of(const PtySession& session) {
  std::vector<std::string> rows;
  for (int row = 1; row <= session.screen().rows(); ++row) rows.push_back(session.row_text(row));
  return rows;
}

// On every screen the terminal shrinks below 80x25, then grows back: while small it shows the
// notice alone, and once large again the screen the program had, drawn anew.
TEST(Resize, SmallerThan80x25AndBackOnEveryScreen) {
  const std::string notice = "программе нужен терминал не меньше 80x25, а этот 60x20.";
  int redrawn = 0, tried = 0;
  for (const ScreenCase& screen : kScreens) {
    if (screen.sixel) continue;  // images are not text: the cell view stands for the views
    SCOPED_TRACE(screen.name);
    const CaseResult outcome;
    ++tried;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    // Slower where the screen stands for a while only (the title, a record's pause).
    PtySession session(options_in(dir.path(), screen.speed == 4 ? 2 : screen.speed));
    session.start({kProgram});
    ASSERT_NO_FATAL_FAILURE(screen.reach(session));
    session.pump(milliseconds(60));
    const std::vector<std::string> before = rows_of(session);

    session.resize(20, 60);
    EXPECT_TRUE(session.wait_until([&] { return session.row_text(1) == notice; }, kWait))
        << session.screen().dump();
    session.pump(milliseconds(60));
    for (int row = 2; row <= 20; ++row)
      EXPECT_EQ(session.row_text(row), "") << "drawn on a small terminal, row " << row << "\n"
                                           << session.screen().dump();

    session.resize(25, 80);
    if (screen.timing) {
      // The prompts above the time lines, and the time lines one after another below them.
      EXPECT_TRUE(session.wait_until([&] { return session.row_text(6) == kSeparator; }, kWait))
          << session.screen().dump();
      session.pump(milliseconds(60));
      for (int row = 1; row <= 5; ++row) EXPECT_EQ(session.row_text(row), before[row - 1]);
      const int last = last_time_shown(session.screen())->total();
      for (int second = 0; second <= last; ++second)
        EXPECT_EQ(session.row_text(7 + second),
                  " " + std::to_string(0) + " : 0 : " + std::to_string(second));
    } else {
      EXPECT_TRUE(session.wait_until([&] { return rows_of(session) == before; }, kWait))
          << "not drawn again\n"
          << session.screen().dump();
    }
    session.send(std::string(1, kInterruptKey));
    session.wait_exit(kWait);
    expect_terminal_restored(session, false);
    redrawn += outcome.passed();
  }
  std::cout << "[ resize   ] " << tried << " screens, " << redrawn
            << " showed the notice and then their screen again\n";
}

// ---------------------------------------------------------------------------------------------
// No terminal

// The program started by a shell with its keys from a pipe and its output into a file.
PipeRun run_in_shell(const std::string& script, const fs::path& directory, int speed,
                     milliseconds timeout = kWait) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  const std::vector<std::string> command = wrapped({kProgram});
  argv.insert(argv.end(), command.begin(), command.end());
  return run_without_terminal(argv, "", directory, environment_with_speed(speed), timeout);
}

// The prompts of the statistics view, and a timing run, without a terminal.
TEST(NoTerminal, EndOfInputAtTheStatisticsPromptsEndsAsClosingTheConsole) {
  std::vector<Record> eight_runs;
  for (int i = 0; i < 8; ++i) eight_runs.push_back({"r" + std::to_string(i), "d", {0, 0, i}});
  struct Case {
    const char* prompt;
    std::vector<Record> log;
    const char* keys;
    int signal;             // the program ends by this signal, or
    int exit_code;          // with this status
    const char* last_text;  // the last prompt shown
  };
  const Case cases[] = {
      {"page prompt", eight_runs, "statistika\\n", SIGHUP, 0, "next(y/n)?"},
      {"exit menu", kTwoRuns, "statistika\\n", SIGHUP, 0, "n-vyhod iz statistiki"},
      {"restart notice", kTwoRuns, "statistika\\nn\\n", SIGHUP, 0,
       "programmu nuzhno perezapustit'"},
      {"every answer given", eight_runs, "statistika\\nmaybe\\nn\\ny\\n", 0, 0, "vyiti?"},
  };
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    const CaseResult outcome;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(c.log));
    const PipeRun run = run_in_shell(
        std::string("printf '") + c.keys + "' | \"$@\" > out; echo $? > status", dir.path(), 200);
    EXPECT_TRUE(run.status.finished) << run.status.describe();
    const int expected = c.signal != 0 ? 128 + c.signal : c.exit_code;
    EXPECT_EQ(read_file(dir.path() / "status"), std::to_string(expected) + "\n");
    const std::string out = read_file(dir.path() / "out");
    const OutputScan scan = scan_output(out);
    EXPECT_EQ(scan.problems, std::vector<std::string>{});
    // The prompt was on the screen before the end cleared it; the terminal is put back.
    Screen screen(25, 80);
    bool prompted = false;
    for (std::size_t at = 0; at < out.size(); at += 64) {
      screen.feed(std::string_view(out).substr(at, 64));
      prompted = prompted || screen.dump().find(c.last_text) != std::string::npos;
    }
    EXPECT_TRUE(prompted) << "never showed " << c.last_text;
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_TRUE(screen.pen_is_default());
    EXPECT_TRUE(read_file(dir.path() / "secunda.txt") == as_written(c.log));
    ended += outcome.passed();
  }
  std::cout << "[ no tty   ] statistics prompts: " << std::size(cases) << " cases, " << ended
            << " ended as they should with the log untouched\n";
}

// Shell lines that wait (30 s at most) until the log's 18th line, the seconds of the new run,
// is at least 1: the run has started and logged a tick whatever the machine's speed.
const std::string kUntilTheLogShowsASecond =
    "n=0; until [ \"$(sed -n 18p secunda.txt 2>/dev/null | tr -d '\\r')\" -ge 1 ] 2>/dev/null;"
    " do n=$((n + 1)); [ $n -lt 600 ] || break; sleep 0.05; done;";

TEST(NoTerminal, ATimingRunFromAPipeLogsItsTimeAndEndsByItsSignal) {
  struct Case {
    const char* output;
  };
  int logged = 0;
  for (const Case c : {Case{"out"}, Case{"/dev/full"}}) {
    SCOPED_TRACE(std::string("output to ") + c.output);
    const CaseResult outcome;
    TempDir dir;
    write_bytes(dir.path() / "secunda.txt", as_written(kTwoRuns));
    // The keys run out during the run, which reads none; SIGTERM ends it.
    const PipeRun run = run_in_shell(
        std::string("printf '\\nivan\\n03.03.2024\\n\\n' | \"$@\" > ") + c.output + " & pid=$!; " +
            kUntilTheLogShowsASecond + " kill -TERM $pid; wait $pid; echo $? > status",
        dir.path(), 20);
    EXPECT_TRUE(run.status.finished) << run.status.describe();
    EXPECT_EQ(read_file(dir.path() / "status"), std::to_string(128 + SIGTERM) + "\n");
    const Loaded loaded = load_log(dir.path());
    ASSERT_EQ(loaded.error, 0);
    ASSERT_EQ(loaded.lines.size(), 18u);
    EXPECT_EQ(loaded.lines[13], "ivan");
    // Up to 30 seconds of the fast clock, less the start (slow under valgrind).
    const int seconds = std::stoi(loaded.lines[17]);
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 31);
    if (std::string(c.output) == "out") {
      const std::string out = read_file(dir.path() / "out");
      EXPECT_EQ(scan_output(out).problems, std::vector<std::string>{});
      Screen screen(25, 80);
      screen.feed(out);
      const std::optional<Time> last = last_time_shown(screen);
      ASSERT_TRUE(last.has_value()) << screen.dump();
      EXPECT_TRUE(last->total() == seconds || last->total() + 1 == seconds)
          << "the file shows " << last->total() << " s, the log holds " << seconds;
    }
    logged += outcome.passed();
  }
  std::cout << "[ no tty   ] timing runs from a pipe: 2 cases, " << logged
            << " logged their time\n";
}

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

// ---------------------------------------------------------------------------------------------
// Logs that are no file, or far too large

// The peak resident memory in KiB that /usr/bin/time wrote to `path`, or 0.
long peak_kib(const fs::path& path) {
  std::ifstream in(path);
  long kib = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) kib = std::stol(line);
  }
  return kib;
}

// Each odd log in the timing run and in the statistics view gives its error at once, without
// reading it or waiting on it, and in little more memory than a run that only says "exit".
TEST(OddLogs, NonRegularAndHugeLogsGiveTheirErrorAtOnce) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  TempDir measures;
  const fs::path rss = measures.path() / "rss";
  const std::vector<std::string> measured = {"/usr/bin/time", "-f",    "%M", "-o",
                                             rss.string(),    kProgram};
  long baseline = 0;
  {
    TempDir dir;
    PtySession session(options_in(dir.path(), 20));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(session, measured));
    session.send(std::string("exit") + kEnter);
    session.wait_exit(kWait);
    baseline = peak_kib(rss);
  }
  ASSERT_GT(baseline, 0);

  int socket_fd = -1;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    int error;
  };
  const auto link_to = [](const char* device) {
    return [device](const fs::path& log) { fs::create_symlink(device, log); };
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); }, 75},
      {"socket",
       [&](const fs::path& log) {
         socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(log.string().size(), sizeof address.sun_path);
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", log.c_str());
         ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                   0);
       },
       75},
      {"directory", [](const fs::path& log) { fs::create_directory(log); }, 75},
      {"link to /dev/zero", link_to("/dev/zero"), 75},
      {"link to /dev/full", link_to("/dev/full"), 75},
      {"link to /dev/urandom", link_to("/dev/urandom"), 75},
      {"4 GB sparse file",
       [](const fs::path& log) {
         write_bytes(log, "");
         fs::resize_file(log, std::uintmax_t{4} << 30);
       },
       7},
  };
  int quick = 0, tried = 0;
  for (const Case& c : cases) {
    for (const bool statistics : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (statistics ? ", statistics view" : ", timing run"));
      const CaseResult outcome;
      TempDir dir;
      const fs::path log = dir.path() / "secunda.txt";
      c.make(log);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      fs::remove(rss);
      PtySession session(options_in(dir.path(), 20));
      ASSERT_NO_FATAL_FAILURE(start_to_prompt(session, measured));
      if (!statistics) {
        ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(session, "tester", "01.02.2024"));
      }
      const auto asked = std::chrono::steady_clock::now();
      session.send(statistics ? std::string("statistika") + kEnter : std::string(1, kEnter));
      session.wait_until([&] { return reported_error(session.screen()) != 0; }, kWait);
      const auto ms =
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked)
              .count();
      const ExitStatus status = session.wait_exit(kWait);
      ++tried;
      EXPECT_EQ(reported_error(session.screen()), c.error) << session.screen().dump();
      EXPECT_TRUE(status.finished) << status.describe();
      const long peak = peak_kib(rss);
      // Loose bounds: the figures for the record come from bench/measure.
      EXPECT_LT(ms, 1000);
      EXPECT_LT(peak - baseline, 4 * 1024)
          << peak << " KiB at the peak, " << baseline << " KiB for a run that says exit";
      std::vector<std::string> names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
          found.push_back(entry.path().filename().string());
        return found;
      }();
      // Beside a regular log a timing run keeps its lock; beside anything else nothing is made.
      std::vector<std::string> expected = {"secunda.txt"};
      if (c.error == 7 && !statistics) expected.push_back(".secunda.txt.lock");
      std::sort(names.begin(), names.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected) << "something was made beside";
      std::cout << "[ odd logs ] " << c.what << (statistics ? ", statistics view" : ", timing run")
                << ": error " << reported_error(session.screen()) << " after " << ms << " ms, peak "
                << peak << " KiB (" << baseline << " KiB for exit)\n";
      quick += outcome.passed();
      if (socket_fd >= 0) ::close(std::exchange(socket_fd, -1));
    }
  }
  std::cout << "[ odd logs ] " << tried << " cases, " << quick
            << " gave their error at once within the bounds\n";
}

}  // namespace
}  // namespace e2e
