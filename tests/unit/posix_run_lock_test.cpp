// The run's lock on the real file system, and the rewrites that keep a log the one file it is.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "posix/posix_file_system.hpp"
#include "support/real_file_store.hpp"
#include "support/scratch_directory.hpp"

namespace posix {
namespace {

using support::read_file;
using support::write_file;

using support::RealFileStore;

using platform::FileFailure;
using OpenMode = files::FileStore::OpenMode;
namespace fs = std::filesystem;

constexpr uid_t kNobody = support::kNobody;

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

std::optional<FileFailure> replace(RealFileStore& files, std::string_view name,
                                   std::string_view bytes) {
  const auto opened = files.open(name, OpenMode::kReplace);
  if (opened.failure) return opened.failure;
  if (const auto written = files.write(opened.handle, bytes); written.failure) {
    files.abandon(opened.handle);
    return written.failure;
  }
  return files.close(opened.handle);
}

using RunLockTest = support::ScratchDirectoryTest;

// A rewrite that changes the log's length across a block would mostly go to a new file; where
// a new file would not be the same log it is written in place: the inode, the links and the
// owner stay.
TEST_F(RunLockTest, ALogThatANewFileWouldNotBeIsWrittenInPlace) {
  const std::string old_log(700, 'o');
  const std::string new_log = std::string(100, 'n') + "\r\n";
  struct Case {
    const char* what;
    std::function<void()> setup;
    bool as_nobody;
  };
  const Case cases[] = {
      {"a log of two hard links",
       [] {
         ASSERT_EQ(::mkdir("other", 0755), 0);
         ASSERT_EQ(::link("secunda.txt", "other/secunda.txt"), 0);
       },
       false},
      {"another user's 0666 log in a directory this user may write",
       [&] {
         ASSERT_EQ(::chmod(".", 0777), 0);
         ASSERT_EQ(::chmod("secunda.txt", 0666), 0);
       },
       true},
      {"another user's 0666 log in a sticky directory",
       [&] {
         ASSERT_EQ(::chmod(".", 01777), 0);
         ASSERT_EQ(::chmod("secunda.txt", 0666), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && ::geteuid() != 0) continue;
    write_file("secunda.txt", old_log);
    ASSERT_NO_FATAL_FAILURE(c.setup());
    const struct stat before = status_of("secunda.txt");
    const auto body = [&]() -> int {
      RealFileStore files;
      if (files.lock("SECUNDA.TXT")) return 1;
      if (replace(files, "SECUNDA.TXT", new_log)) return 2;
      // Back to a longer log, now from the kept bytes.
      if (replace(files, "SECUNDA.TXT", new_log + old_log)) return 3;
      return 0;
    };
    EXPECT_EQ(c.as_nobody ? support::where_permissions_bind(body) : body(), 0);
    const struct stat after = status_of("secunda.txt");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_file("secunda.txt"), new_log + old_log);
    std::error_code ignored;
    fs::remove_all("other", ignored);
    ASSERT_EQ(::chmod(".", 0755), 0);
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
}

// A second holder in the same process opens its own descriptors, as another process would.
TEST_F(RunLockTest, EveryPathToTheLogMeetsTheOneLockThroughItsReplacements) {
  write_file("secunda.txt", "old");
  ASSERT_EQ(::mkdir("other", 0755), 0);
  ASSERT_EQ(::link("secunda.txt", "other/hard.txt"), 0);
  ASSERT_EQ(::symlink("../secunda.txt", "other/soft.txt"), 0);
  RealFileStore holder;
  ASSERT_FALSE(holder.lock("SECUNDA.TXT"));
  struct Case {
    const char* what;
    std::function<void()> change;  // done before the second run asks
    const char* name;
  };
  const Case cases[] = {
      {"the same name", [] {}, "SECUNDA.TXT"},
      {"a hard link", [] {}, "OTHER/HARD.TXT"},
      {"a symbolic link", [] {}, "OTHER/SOFT.TXT"},
      {"the lock file deleted", [] { ASSERT_EQ(::unlink(".secunda.txt.lock"), 0); }, "SECUNDA.TXT"},
      {"the lock file a dangling link",
       [] {
         ASSERT_EQ(::unlink(".secunda.txt.lock"), 0);  // made again by the case before
         ASSERT_EQ(::symlink("/nonexistent/x", ".secunda.txt.lock"), 0);
       },
       "SECUNDA.TXT"},
      {"the log replaced by the holder",
       [&] { ASSERT_FALSE(replace(holder, "SECUNDA.TXT", std::string(900, 'r') + "\n")); },
       "SECUNDA.TXT"},
      {"a file someone else renamed over the log, then the holder's tick",
       [&] {
         write_file("edited.txt", "edited");
         ASSERT_EQ(::rename("edited.txt", "secunda.txt"), 0);
         ASSERT_FALSE(replace(holder, "SECUNDA.TXT", std::string(900, 't') + "\n"));
       },
       "SECUNDA.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.change());
    RealFileStore second;
    EXPECT_EQ(second.lock(c.name), FileFailure::kLocked);
  }
  EXPECT_EQ(read_file("secunda.txt"), std::string(900, 't') + "\n");
}

// Two runs that find the log missing and cannot open the lock file (a dangling link) each get
// as far as their first rewrite: the first makes the log and holds it, the second stops with
// the lock's error and the first one's log stays.
TEST_F(RunLockTest, WhereTheLogIsMissingTheFirstToMakeItHoldsIt) {
  ASSERT_EQ(::symlink("/nonexistent/x", ".secunda.txt.lock"), 0);
  RealFileStore first;
  RealFileStore second;
  ASSERT_FALSE(first.lock("SECUNDA.TXT"));
  ASSERT_FALSE(second.lock("SECUNDA.TXT"));
  const auto first_open = first.open("SECUNDA.TXT", OpenMode::kReplace);
  const auto second_open = second.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(first_open.failure);
  ASSERT_FALSE(second_open.failure);
  ASSERT_FALSE(first.write(first_open.handle, "first\r\n").failure);
  ASSERT_FALSE(second.write(second_open.handle, "second\r\n").failure);
  EXPECT_FALSE(first.close(first_open.handle));
  EXPECT_EQ(second.close(second_open.handle), FileFailure::kLocked);
  EXPECT_EQ(read_file("secunda.txt"), "first\r\n");
  RealFileStore third;
  EXPECT_EQ(third.lock("SECUNDA.TXT"), FileFailure::kLocked);
  EXPECT_EQ(replace(second, "SECUNDA.TXT", "second again\r\n"), FileFailure::kLocked);
  EXPECT_EQ(read_file("secunda.txt"), "first\r\n");
}

}  // namespace
}  // namespace posix
