// Reliability of the real program against failing calls: errors given to each call of a tick,
// and logs that are no regular file or far too large.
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

// Errors given to the calls of a steady tick: each is reported with its number and the log
// stays as the tick before left it, or the rewrite finds another way and the run goes on.
TEST(InjectedFaults, EachFailingCallOfATickIsReportedAndTheLogKept) {
  // The 10th second's tick makes the log longer: its new file is written and written back in
  // the wait before it (segment 1: the 9th second's tick, its time line, then that file) and
  // renamed over the log at the tick (segment 2). A log with a second link is written in place
  // instead: in that wait its last line feed becomes an end-of-data mark (written and synced),
  // then line feeds behind it make it longer (written and synced), and its tick writes the change
  // over the old bytes. The minute's tick of such a log makes it shorter: one write of the same
  // length, its last bytes line feeds, cut off after their sync in the wait after it (segment 1
  // as well). A tick that only changes a digit (the 4th to 9th) writes that digit over the old one.
  enum class Tick { kReplacing, kExtending, kShortening, kInPlace };
  struct Case {
    Tick tick;
    const char* call;
    const char* error;
    int when;                 // which call of its kind in the segment
    int number;               // the run-time error reported; 0: the run goes on
    std::size_t segment = 1;  // the calls between the attach's wait and the next: 1, else 2
    int before = 0;           // segment 2: the calls of its kind in segment 1
  };
  constexpr Tick R = Tick::kReplacing;
  constexpr Tick E = Tick::kExtending;
  constexpr Tick S = Tick::kShortening;
  constexpr Tick P = Tick::kInPlace;
  const Case cases[] = {
      // The wait before the tick: a file not readied there is made at the tick the usual way.
      {R, "openat", "ENOSPC", 2, 0},
      {R, "openat", "EACCES", 2, 0},  // no temporary allowed: the log is lengthened in place
      {R, "write", "ENOSPC", 2, 0},   // the first write is the 9th second's time line
      {R, "write", "EIO", 2, 0},
      {R, "sync_file_range", "ENOSPC", 1, 0},
      {R, "sync_file_range", "EIO", 1, 0},
      {R, "write", "EIO", 1, 0},  // the terminal's
      // The tick: the readied file is renamed over the log.
      {R, "openat", "EMFILE", 1, 67, 2, 2},
      {R, "openat", "ENFILE", 1, 67, 2, 2},
      {R, "openat", "ENOMEM", 1, 7, 2, 2},
      {R, "openat", "EINVAL", 2, 0, 2, 2},  // the readied file: the tick writes its own
      {R, "close", "EIO", 2, 72, 2, 2},
      {R, "rename", "EXDEV", 1, 74, 2},
      {R, "rename", "EACCES", 1, 75, 2},
      {R, "rename", "EROFS", 1, 70, 2},
      {R, "write", "EIO", 1, 0, 2, 2},  // the terminal's: nothing to report it on
      // Written in place: the mark and the line feeds in the wait (the first write is the 9th
      // second's digit), then the change at the tick; a wait that fails leaves the tick to make
      // the log longer itself.
      {E, "pwrite64", "ENOSPC", 2, 0},
      {E, "pwrite64", "ENOSPC", 3, 0},
      {E, "fdatasync", "EIO", 1, 0},
      {E, "fdatasync", "EIO", 2, 0},
      {E, "pwrite64", "ENOSPC", 1, 61, 2, 3},
      {E, "pwrite64", "EIO", 1, 72, 2, 3},
      {E, "close", "EIO", 1, 72, 2, 2},
      {S, "pwrite64", "EIO", 1, 72},
      {S, "ftruncate", "EIO", 1, 0},  // not cut yet: the next tick writes it whole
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
    // A second link keeps the log from being replaced: it is written in place.
    if (c.tick == Tick::kExtending || c.tick == Tick::kShortening)
      fs::create_hard_link(dir.path() / "secunda.txt", dir.path() / "linked.txt");
    // The minute is reached in 1.2 s at 50 times the speed.
    SessionOptions o = options_in(dir.path(), c.tick == Tick::kShortening ? 50 : 20);
    // A leak check at the end of a sanitizer build cannot work in a traced process.
    o.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    PtySession session(o);
    start_to_prompt(session);
    go_to_start_prompt(session, "tester", "01.02.2024");
    if (::testing::Test::HasFatalFailure()) return r;
    session.send(std::string(1, kEnter));
    const int attach_after = c.tick == Tick::kInPlace ? 3 : c.tick == Tick::kShortening ? 58 : 7;
    session.wait_until([&] { return shows_time_at_least(session, attach_after); }, kWait);
    // Attached right after a tick, in the sleep before the next one.
    const int ticks = time_lines_shown(session);
    session.wait_until([&] { return time_lines_shown(session) > ticks; }, kWait);
    Strace strace(
        session.pid(), traces.path() / "trace",
        std::string(c.call) + ":error=" + c.error + ":when=" + std::to_string(c.before + c.when));
    r.attached = strace.attached(kWait);
    if (!r.attached) return r;
    if (c.number == 0) {
      const int now = last_time_shown(session.screen())->total();
      // A cut comes only after a minute's tick: the run goes on past the next one.
      const int until = c.tick == Tick::kShortening ? (now / 60 + 1) * 60 + 2 : now + 3;
      r.went_on = session.wait_until([&] { return shows_time_at_least(session, until); }, kWait);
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
    // A log written in place that the wait made longer behind a mark reads as before until its
    // tick writes the new time.
    const std::string read = as_read(r.log);
    r.log_whole =
        last && (read == prefix + time_lines(*last) ||
                 (next_written && read == prefix + time_lines(Time::of(last->total() + 1))));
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
      if (r.landed && (r.landed->segment == c.segment || cut_only) && r.landed->number == c.when)
        break;
    }
    ASSERT_TRUE(r.landed.has_value()) << "nothing was injected";
    if (std::string_view(c.call) != "ftruncate") {
      EXPECT_EQ(r.landed->segment, c.segment) << r.landed->line;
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
