// Reliability of the real program on disks that refuse its writes: full disks, read-only logs,
// unwritable directories.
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
#include "support/immutable_file.hpp"
#include "support/mounts.hpp"
#include "support/other_user.hpp"
#include "support/reliability_harness.hpp"

namespace e2e {
namespace {

using namespace support;  // the suite's harness
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Full disks and failing calls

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

TEST(DiskFull, AtTheHeaderAppendAndInTheRewritesTheLogStaysAsItWas) {
  TempDir probe;
  Mount probe_mount;
  if (!probe_mount.tmpfs(probe.path(), 64 * 1024))
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";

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
      const LogFields earlier = load_bytes(before);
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

// The log protected before the program starts (at the header append of a timing run), or during
// a timing run (at the next tick's rewrite); the statistics view, which only reads the log, shows
// a protected one.
TEST(ReadOnlyLog, FailsWithTheFileLayersErrorAndIsLeftUntouched) {
  struct Case {
    Protection protection;
    bool during_run;
    bool statistics;
    int error;  // 0: the statistics view only reads the log, and shows it
  };
  const Case cases[] = {
      {Protection::kMode444AsNobody, false, false, 75},
      {Protection::kMode444AsNobody, false, true, 0},
      {Protection::kMode444AsNobody, true, false, 75},
      {Protection::kImmutable, false, false, 75},
      {Protection::kImmutable, false, true, 0},
      {Protection::kImmutable, true, false, 75},
      {Protection::kReadOnlyMount, false, false, 70},
      {Protection::kReadOnlyMount, false, true, 0},
      {Protection::kReadOnlyMount, true, false, 70},
  };
  // Why a protection cannot be tried here (each needs root), or empty: tried on a scratch
  // file, so that a case during a run is skipped rather than failed where it cannot be had.
  auto why_not = [](Protection p) -> std::string {
    switch (p) {
      case Protection::kMode444AsNobody:
        return can_run_as_nobody() ? "" : "needs root and setpriv to run as nobody";
      case Protection::kImmutable: {
        TempDir probe;
        write_bytes(probe.path() / "probe", "");
        return Immutable(probe.path() / "probe").set() ? "" : "chattr +i is not permitted";
      }
      case Protection::kReadOnlyMount: {
        TempDir from, at;
        Mount probe;
        return probe.bind(from.path(), at.path()) ? "" : "mounting is not permitted";
      }
    }
    return "unknown";
  };
  int tried = 0, untouched = 0;
  std::set<std::string> skipped;  // each protection that could not be had, and why
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(describe(c.protection)) + (c.during_run   ? ", during a timing run"
                                                        : c.statistics ? ", statistics view"
                                                                       : ", timing run"));
    if (const std::string why = why_not(c.protection); !why.empty()) {
      skipped.insert(std::string(describe(c.protection)) + " (" + why + ")");
      continue;
    }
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
      program = run_as_nobody({program_for_nobody()});
      ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);  // the user's own log
    }
    if (c.protection == Protection::kReadOnlyMount) {
      // The program works in the bind mount, which becomes read-only.
      if (!mount.bind(dir.path(), bind_point.path())) {
        skipped.insert(std::string(describe(c.protection)) + " (mount not permitted)");
        continue;
      }
      run_in = bind_point.path();
    }
    if (!c.during_run && !protect()) {
      skipped.insert(std::string(describe(c.protection)) + " (not supported here)");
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
    if (c.error == 0) {
      ASSERT_TRUE(session.wait_until(
          [&] { return session.screen().dump().find(kNoMoreRecords) != std::string::npos; }, kWait))
          << session.screen().dump();
      session.send(std::string("y") + kEnter);
      const ExitStatus ended = session.wait_exit(kWait);
      EXPECT_TRUE(ended.finished && ended.exit_code == 0) << ended.describe();
    } else {
      expect_error_end(session, c.error);
    }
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
  std::string skips;
  for (const std::string& skip : skipped) skips += " " + skip + ";";
  std::cout << "[ faults   ] read-only log: " << tried << " cases, " << untouched
            << " reported with the log untouched;" << (skips.empty() ? " none" : "")
            << " skipped:" << skips << "\n";
  if (tried == 0) GTEST_SKIP() << "no way to protect a log here:" << skips;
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
      program = run_as_nobody({program_for_nobody()});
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
  if (tried == 0) GTEST_SKIP() << "needs root: neither setpriv to run as nobody nor chattr +i here";
  std::cout << "[ faults   ] unwritable directory: " << tried << " cases, " << worked
            << " ran with the log whole\n";
}

}  // namespace
}  // namespace e2e
