// One timing run per log, for any mix of users, permissions and paths: a second run on the same
// log is refused with error 75 before it writes anything, and the first run's record is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "harness.hpp"
#include "support/mounts.hpp"
#include "support/other_user.hpp"
#include "support/reliability_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using support::kNobody;

// Drives two copies of the program in pseudo-terminals on one log and checks both screens, the
// second's exit status, and the log's bytes, owner and mode. A table of cases says who runs each
// copy, how directory, log and lock file are prepared, and by which path the second copy reaches
// the log. Both copies are brought to the start prompt, the first is left ticking, the second is
// started, and the first must go on ticking until it is interrupted. The expected bytes are built
// here from the last time on the first screen.
constexpr char kInterruptKey = 0x03;  // Ctrl-C
constexpr int kSpeed = 20;

std::string text_line(std::string_view text) {
  return "\"" + std::string(text) + "\"\r\n";
}

// The log before the runs: one record as its own run left it (number lines for its time).
const std::string kEarlier =
    text_line(kSeparator) + text_line("ivan") + text_line("01.02.2006") + "0\r\n1\r\n15\r\n";
// The same record as any later run's rewrite writes it.
const std::string kEarlierRewritten = text_line(kSeparator) + text_line("ivan") +
                                      text_line("01.02.2006") + text_line("0") + text_line("1") +
                                      text_line("15");

// Binary mode keeps CR LF as given. The stream is a temporary, closed when the statement ends, so
// a program started next finds all the bytes; empty bytes still create the file.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Searches from the bottom row up, so the lowest time row wins; " 1 : 1 : 40" gives 3600 + 60 + 40
// = 3700. Without such a row the result is empty, which the test uses as proof that a run never
// ticked.
std::optional<int> last_seconds_shown(const Screen& screen) {
  static const std::regex pattern(R"(^ (\d+) : (\d+) : (\d+)$)");
  for (int row = screen.rows(); row >= 1; --row) {
    std::smatch m;
    const std::string text = screen.row_text(row);
    if (std::regex_match(text, m, pattern))
      return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }
  return std::nullopt;
}

bool shows_at_least(const PtySession& session, int seconds) {
  const std::optional<int> shown = last_seconds_shown(session.screen());
  return shown && *shown >= seconds;
}

// The bytes a run of `name` that showed `seconds` last leaves, read without the program's
// reader: the earlier record rewritten, the header, the three number lines.
std::string logged(const std::string& name, int seconds) {
  return kEarlierRewritten + text_line(kSeparator) + text_line(name) + text_line("02.02.2024") +
         std::to_string(seconds / 3600) + "\r\n" + std::to_string(seconds / 60 % 60) + "\r\n" +
         std::to_string(seconds % 60) + "\r\n";
}

SessionOptions options_in(const fs::path& directory) {
  SessionOptions o;
  o.working_directory = directory;
  o.environment.push_back("SEKUNDOMER_TEST_SPEED=" + std::to_string(kSpeed));
  return o;
}

std::vector<std::string> program_of(bool nobody) {
  return nobody ? support::as_nobody({kProgram}) : std::vector<std::string>{kProgram};
}

// The defaults describe the plain case: root runs both copies in the same directory and nothing is
// disturbed, so a table entry names just what differs.
struct Case {
  const char* what;
  bool first_as_nobody = false;
  bool second_as_nobody = false;
  // Made before the runs start, in the log's directory (mode 0755, root's; the log root's 0644).
  std::function<void(const fs::path& dir)> setup = [](const fs::path&) {};
  // Where the second run starts: the log's directory unless this gives another.
  std::function<fs::path(const fs::path& dir)> second_from = [](const fs::path& dir) {
    return dir;
  };
  // Done while the first run ticks, before the second starts.
  std::function<void(const fs::path& dir)> during = [](const fs::path&) {};
  bool log_missing = false;
};

// Sets the exact mode whatever the umask. A failed assertion leaves this helper but not its
// caller. The leading :: in the call reaches the system's function instead of this one.
void chmod(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void chown_nobody(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

TEST(LockProtocol, ASecondRunOnTheSameLogIsRefusedBeforeItWritesWhateverItCanOpen) {
  if (!support::can_run_as_nobody()) GTEST_SKIP() << "not root, or no setpriv";
  const fs::path log_name = "secunda.txt";
  const fs::path lock_name = ".secunda.txt.lock";
  TempDir bind_point;
  support::Mount bind;  // taken away before its mount point
  // The lambdas hold references to the names, the bind point and the mount above, so those must be
  // declared before the table and outlive it.
  const Case cases[] = {
      {.what = "lock file present"},
      {.what = "lock file a symbolic link",
       .setup = [&](const fs::path& d) { fs::create_symlink("elsewhere", d / lock_name); }},
      {.what = "lock file a dangling symbolic link",
       .setup = [&](const fs::path& d) { fs::create_symlink("/nonexistent/x", d / lock_name); }},
      {.what = "lock file a directory",
       .setup = [&](const fs::path& d) { fs::create_directory(d / lock_name); }},
      {.what = "lock file another user's 0600 file, that user first",
       .first_as_nobody = false,
       .second_as_nobody = true,
       .setup =
           [&](const fs::path& d) {
             // The open directory and log let either user write, so the lock file is the one
             // obstacle: the test, as root, creates it with mode 0600, and nobody cannot open it.
             chmod(d, 0777);
             chmod(d / log_name, 0666);
             write_bytes(d / lock_name, "");
             chmod(d / lock_name, 0600);
           }},
      {.what = "lock file another user's 0600 file, the other user second",
       .first_as_nobody = true,
       .second_as_nobody = false,
       .setup =
           [&](const fs::path& d) {
             chmod(d, 0777);
             chmod(d / log_name, 0666);
             write_bytes(d / lock_name, "");
             chmod(d / lock_name, 0600);
           }},
      {.what = "root's 0755 directory, 0666 log: nobody first, then root",
       .first_as_nobody = true,
       .second_as_nobody = false,
       .setup = [&](const fs::path& d) { chmod(d / log_name, 0666); }},
      {.what = "root's 0755 directory, 0666 log: root first, then nobody",
       .first_as_nobody = false,
       .second_as_nobody = true,
       .setup = [&](const fs::path& d) { chmod(d / log_name, 0666); }},
      {.what = "lock file deleted during the first run",
       .during = [&](const fs::path& d) { fs::remove(d / lock_name); }},
      {.what = "sticky 1777 directory, root's 0666 log, nobody twice",
       .first_as_nobody = true,
       .second_as_nobody = true,
       .setup =
           [&](const fs::path& d) {
             // The sticky bit lets nobody write root's log and create files here, but not delete
             // or rename over a file root owns.
             chmod(d, 01777);
             chmod(d / log_name, 0666);
           }},
      {.what = "sticky 1777 directory, nobody's 0666 log, root twice",
       .setup =
           [&](const fs::path& d) {
             // Here the log belongs to neither the directory's owner nor the user running. Linux
             // with fs.protected_regular set can refuse even root an open with O_CREAT on such a
             // file.
             chmod(d, 01777);
             chown_nobody(d / log_name);
             chmod(d / log_name, 0666);
           }},
      {.what = "second run through a hard link in another directory",
       .second_from =
           [&](const fs::path& d) {
             // Both names lead to one inode, but the second directory has no lock file of its own
             // beside the log, so a lock found by directory and name alone would not be shared.
             fs::create_directory(d / "other");
             fs::create_hard_link(d / log_name, d / "other" / log_name);
             return d / "other";
           }},
      {.what = "second run through a symbolic link in another directory",
       .second_from =
           [&](const fs::path& d) {
             fs::create_directory(d / "other");
             fs::create_symlink("../secunda.txt", d / "other" / log_name);
             return d / "other";
           }},
      {.what = "second run through a bind mount of the directory",
       .second_from = [&](const fs::path& d) -> fs::path {
         // An empty path tells the loop that the mount was refused, and the case is skipped.
         if (!bind.bind(d, bind_point.path())) return {};
         return bind_point.path();
       }},
      {.what = "log missing, lock file a dangling symbolic link",
       .setup = [&](const fs::path& d) { fs::create_symlink("/nonexistent/x", d / lock_name); },
       .log_missing = true},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    // Results of earlier cases stay in the same test result; remembering the count lets the end of
    // the loop judge this case by its own failures.
    const int parts_before = result->total_part_count();
    TempDir dir;
    chmod(dir.path(), 0755);
    const fs::path log = dir.path() / log_name;
    if (!c.log_missing) write_bytes(log, kEarlier);
    c.setup(dir.path());
    struct stat before {};
    // False just for the case without a log, where there is no earlier owner or mode to compare.
    const bool had_log = ::stat(log.c_str(), &before) == 0;
    const fs::path second_dir = c.second_from(dir.path());
    if (second_dir.empty()) {
      std::cout << "[ locks    ] " << c.what << ": skipped, cannot bind-mount here\n";
      continue;
    }

    PtySession first(options_in(dir.path()));
    PtySession second(options_in(second_dir));
    // Both dialogues are finished before either run starts, so Enter is all the second copy still
    // needs while the first is ticking.
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(first, program_of(c.first_as_nobody)));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(first, "first", "02.02.2024"));
    ASSERT_NO_FATAL_FAILURE(start_to_prompt(second, program_of(c.second_as_nobody)));
    ASSERT_NO_FATAL_FAILURE(go_to_start_prompt(second, "second", "02.02.2024"));
    first.send(std::string(1, kEnter));
    ASSERT_TRUE(first.wait_until([&] { return shows_at_least(first, 2); }, kWait))
        << first.screen().dump();
    // Removing a lock file that does not exist is no error for fs::remove, so this step does not
    // depend on the program having made one.
    c.during(dir.path());
    second.send(std::string(1, kEnter));
    const ExitStatus status = second.wait_exit(kWait);
    EXPECT_TRUE(status.finished && status.exit_code == 75) << status.describe();
    EXPECT_EQ(support::reported_error(second.screen()), 75) << second.screen().dump();
    EXPECT_FALSE(last_seconds_shown(second.screen()).has_value()) << "the second run ticked";

    // Seeing the time move on after the refusal shows the first run was not stopped by it: if 5 is
    // shown now, 7 must appear.
    const int shown = last_seconds_shown(first.screen()).value_or(0);
    ASSERT_TRUE(first.wait_until([&] { return shows_at_least(first, shown + 2); }, kWait))
        << first.screen().dump();
    EXPECT_EQ(support::reported_error(first.screen()), 0) << first.screen().dump();
    first.send(std::string(1, kInterruptKey));
    first.wait_exit(kWait);
    const int last = last_seconds_shown(first.screen()).value_or(-1);
    std::string expected = logged("first", last);
    // The interrupt can fall after a tick's rewrite but before its time is shown, so the log may
    // be one second ahead: with 7 on the screen, 7 or 8 is accepted.
    std::string next = logged("first", last + 1);
    if (c.log_missing) {
      // With no log beforehand there is no earlier record, and the expected bytes begin at the new
      // separator.
      expected.erase(0, kEarlierRewritten.size());
      next.erase(0, kEarlierRewritten.size());
    }
    const std::string written = read_file(log);
    EXPECT_TRUE(written == expected || written == next) << written;

    // The log is the same file to every path that led to it, with its owner and permissions.
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    if (had_log) {
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    struct stat seen {};
    ASSERT_EQ(::stat((second_dir / log_name).c_str(), &seen), 0);
    // A rewrite that put a new file in place of the log would leave a hard link on the old inode,
    // and the two numbers would differ.
    EXPECT_EQ(seen.st_ino, after.st_ino) << "the second path leads to another file now";
    bool passed = true;
    for (int i = parts_before; i < result->total_part_count(); ++i)
      passed = passed && !result->GetTestPartResult(i).failed();
    // Adds one for a case without failures. Skipped cases do not get here but still count in the
    // total printed below.
    refused += passed;
  }
  std::cout << "[ locks    ] " << std::size(cases) << " cases: " << refused
            << " refused the second run with 75 and kept the first run's record\n";
}

}  // namespace
}  // namespace e2e
