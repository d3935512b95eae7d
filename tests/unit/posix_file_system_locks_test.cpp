// Tests of the file store's locks and temporaries on the real file system: temporaries never
// shared or written through, stale ones removed when the lock is taken, and a lock that holds
// the log through its replacements until its holder ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "posix/temporaries.hpp"
#include "posix_file_system_rig.hpp"

namespace posix_file_system_test {
namespace {

namespace detail = posix::detail;

TEST_F(PosixFileSystemTest, TemporariesAreNeverSharedAndStaleOnesGoWithTheLock) {
  // Whatever stands under a temporary's name of earlier versions is never written through.
  write_file("secunda.txt", "old");
  write_file("victim.txt", "victim");
  ASSERT_EQ(::symlink("victim.txt", ".secunda.txt.new"), 0);
  ASSERT_FALSE(replace(files_, "SECUNDA.TXT", "new content"));
  EXPECT_EQ(read_file("secunda.txt"), "new content");
  EXPECT_EQ(read_file("victim.txt"), "victim");

  // Two writers of one log at once each have a temporary of their own: neither removes or
  // writes into the other's, and both take the log's place whole.
  RealFileStore other;
  const auto first = files_.open("SECUNDA.TXT", OpenMode::kReplace);
  const auto second = other.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(first.failure);
  ASSERT_FALSE(second.failure);
  ASSERT_FALSE(files_.write(first.handle, std::string(1000, 'a')).failure);
  ASSERT_FALSE(other.write(second.handle, std::string(2000, 'b')).failure);
  ASSERT_FALSE(other.close(second.handle));
  EXPECT_EQ(read_file("secunda.txt"), std::string(2000, 'b'));
  ASSERT_FALSE(files_.close(first.handle));
  EXPECT_EQ(read_file("secunda.txt"), std::string(1000, 'a'));

  // Temporaries stopped runs left go when the lock is taken: names of the program's own form
  // whose check value is right, of any process. A user's files of names alike stay, and so does
  // a right name on anything but a file of one link.
  const std::vector<std::string> left = {detail::temporary_name("secunda.txt", 1234, 0x0badf00d),
                                         detail::temporary_name("secunda.txt", 7, 0)};
  std::string wrong_check = detail::temporary_name("secunda.txt", 1234, 0x0badf00d);
  wrong_check[wrong_check.size() - 5] = wrong_check[wrong_check.size() - 5] == '0' ? '1' : '0';
  const std::string linked = detail::temporary_name("secunda.txt", 99, 1);
  const std::vector<std::string> kept = {".secunda.txt.lock",
                                         ".secunda.txt.new",
                                         ".secunda.txt.1234-0badf00d.new",
                                         wrong_check,
                                         detail::temporary_name("other.txt", 1234, 0x0badf00d),
                                         ".secunda.txt.newer",
                                         "victim.txt"};
  ASSERT_EQ(::unlink(".secunda.txt.new"), 0);
  for (const std::string& name : left) write_file(name, "left");
  for (const std::string& name : kept) write_file(name, "kept");
  ASSERT_EQ(::link("victim.txt", linked.c_str()), 0);
  EXPECT_FALSE(files_.lock("SECUNDA.TXT"));
  std::vector<std::string> expected = kept;
  expected.push_back("secunda.txt");
  expected.push_back(linked);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(read_file(".secunda.txt.new"), "kept");
}

TEST_F(PosixFileSystemTest, TheLockKeepsTheLogThroughItsReplacementsUntilItsHolderEnds) {
  write_file("secunda.txt", "old");
  {
    RealFileStore holder;
    ASSERT_FALSE(holder.lock("SECUNDA.TXT"));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      RealFileStore second;
      EXPECT_EQ(second.lock("SECUNDA.TXT"), FileFailure::kLocked);
      EXPECT_EQ(second.lock("secunda.txt"), FileFailure::kLocked);  // any case of the name
      // The log is replaced by a new file: the lock stays with the log's name.
      ASSERT_FALSE(replace(holder, "SECUNDA.TXT", "replaced " + std::to_string(i)));
    }
    // A lock taken where the log is missing holds for the log made later.
    ASSERT_EQ(::mkdir("fresh", 0755), 0);
    ASSERT_FALSE(holder.lock("FRESH/SECUNDA.TXT"));
    ASSERT_FALSE(replace(holder, "FRESH/SECUNDA.TXT", "made"));
    RealFileStore second;
    EXPECT_EQ(second.lock("FRESH/SECUNDA.TXT"), FileFailure::kLocked);
  }
  // Dropped with its holder (the system drops it as well when a process dies).
  RealFileStore later;
  EXPECT_FALSE(later.lock("SECUNDA.TXT"));
  EXPECT_EQ(read_file("secunda.txt"), "replaced 2");
}

}  // namespace
}  // namespace posix_file_system_test
