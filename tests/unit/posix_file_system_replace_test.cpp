// Tests of the file store's replaces on the real file system: a new file put in the old one's
// place at close with its bits and owner, through a symbolic link, or left out when abandoned;
// and logs the user may only write or only read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "posix_file_system_rig.hpp"

namespace posix_file_system_test {
namespace {

// Follows a replace from open to close and checks what becomes of the old log when it finishes, is
// abandoned or is refused. Bytes given to write stay apart from the log until close puts them in
// its place; abandon, or the end of the store, drops them and leaves no temporary behind. The
// tests look at the result with plain reads, inode numbers and permission bits. Those that depend
// on permissions run the store through where_permissions_bind, because root would pass the checks,
// and get back 0 or the number of the check that failed.
TEST_F(PosixFileSystemTest, ReplaceTakesTheOldPlaceAtClose) {
  for (const mode_t mode : {0640u, 0600u, 0604u, 0666u}) {
    SCOPED_TRACE(mode);
    write_file("secunda.txt", "old", mode);
    const ino_t old_inode = inode("secunda.txt");
    const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files_.write(opened.handle, "new content").failure);
    EXPECT_EQ(read_file("secunda.txt"), "old");  // untouched until the close
    ASSERT_FALSE(files_.close(opened.handle));
    EXPECT_EQ(read_file("secunda.txt"), "new content");
    EXPECT_EQ(permissions("secunda.txt"), mode);
    EXPECT_NE(inode("secunda.txt"), old_inode);  // a new file renamed into place
    EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
  }
}

TEST_F(PosixFileSystemTest, ReplaceWritesGatheredBytesWhole) {
  // Far more bytes than one gathered write: they arrive whole and in order.
  std::string expected;
  const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(opened.failure);
  // The lines add up to 888,890 bytes: 488,890 digits, plus two quotes, CR and LF on each of
  // 100,000 lines.
  for (int i = 0; i < 100'000; ++i) {
    const std::string line = "\"" + std::to_string(i) + "\"\r\n";
    expected += line;
    ASSERT_FALSE(files_.write(opened.handle, line).failure);
  }
  ASSERT_FALSE(files_.close(opened.handle));
  EXPECT_EQ(read_file("secunda.txt"), expected);
}

TEST_F(PosixFileSystemTest, CutBackShortensOrRemovesTheFile) {
  write_file("Secunda.txt", "old");
  const auto opened = files_.open("SECUNDA.TXT", OpenMode::kAppend);
  ASSERT_FALSE(files_.write(opened.handle, "header").failure);
  ASSERT_FALSE(files_.close(opened.handle));
  // The second argument is the length to keep: "oldheader" has 9 bytes, and keeping 3 leaves
  // "old". No length at all means that the file goes.
  EXPECT_FALSE(files_.cut_back("SECUNDA.TXT", 3u));
  EXPECT_EQ(read_file("Secunda.txt"), "old");
  EXPECT_FALSE(files_.cut_back("SECUNDA.TXT", std::nullopt));  // removed
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(PosixFileSystemTest, ReplaceKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  write_file("secunda.txt", "old", 0640);
  ASSERT_EQ(::chown("secunda.txt", kNobody, kNobody), 0);
  ASSERT_FALSE(replace(files_, "SECUNDA.TXT", "new"));
  struct stat status {};
  ASSERT_EQ(::stat("secunda.txt", &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file("secunda.txt"), "new");
}

TEST_F(PosixFileSystemTest, AbandonedReplaceLeavesTheOldFile) {
  write_file("secunda.txt", "old");
  const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(opened.failure);
  // These bytes must show up nowhere: neither in the log nor as a file left in the directory.
  ASSERT_FALSE(files_.write(opened.handle, "half").failure);
  files_.abandon(opened.handle);
  EXPECT_EQ(read_file("secunda.txt"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

TEST_F(PosixFileSystemTest, FilesStillOpenAreDroppedWithTheFileSystem) {
  write_file("secunda.txt", "old");
  {
    // The inner block ends the store with the replace still open; its destructor has to drop the
    // pending bytes as abandon would.
    RealFileStore files;
    const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files.write(opened.handle, "half").failure);
  }
  EXPECT_EQ(read_file("secunda.txt"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

TEST_F(PosixFileSystemTest, ReplaceThroughASymbolicLink) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  write_file("data/real.txt", "old", 0640);
  ASSERT_EQ(::symlink("data/real.txt", "secunda.txt"), 0);
  ASSERT_FALSE(replace(files_, "SECUNDA.TXT", "new"));
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it; a replace that renamed over the
  // link would leave a regular file here.
  ASSERT_EQ(::lstat("secunda.txt", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(fs::read_symlink("secunda.txt"), "data/real.txt");
  EXPECT_EQ(read_file("data/real.txt"), "new");
  EXPECT_EQ(permissions("data/real.txt"), 0640u);
  // The target's directory must hold no leftover either, as it is the one the file really lives
  // in.
  EXPECT_EQ(entries("data"), std::vector<std::string>{"real.txt"});
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "secunda.txt"}));
}

TEST_F(PosixFileSystemTest, AWriteOnlyLogIsReplacedWithItsBits) {
  // Its bytes cannot be compared, so even a one-byte change makes a new file.
  give_directory_to_child();
  write_file("secunda.txt", "old", 0200);
  // The child is another user when the tests run as root, so the file must be its own for the
  // owner's write bit to apply.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("secunda.txt", kNobody, kNobody), 0);
  }
  const ino_t old_inode = inode("secunda.txt");
  const int failed_check = support::where_permissions_bind([] {
    RealFileStore files;
    return replace(files, "SECUNDA.TXT", "olD") ? 1 : 0;
  });
  EXPECT_EQ(failed_check, 0);
  // "old" and "olD" have the same length and lie in one block, so the new inode comes from the
  // missing read permission alone.
  EXPECT_NE(inode("secunda.txt"), old_inode);
  EXPECT_EQ(permissions("secunda.txt"), 0200u);
  ASSERT_EQ(::chmod("secunda.txt", 0600), 0);  // to read it back without root
  EXPECT_EQ(read_file("secunda.txt"), "olD");
}

TEST_F(PosixFileSystemTest, ReadOnlyLogIsDeniedAndUntouched) {
  give_directory_to_child();
  write_file("secunda.txt", "old", 0444);
  const int failed_check = support::where_permissions_bind([] {
    RealFileStore files;
    // The child may write the directory, so a rename would be possible: the refusal has to come
    // from the file's own bits.
    if (files.open("SECUNDA.TXT", OpenMode::kReplace).failure != FileFailure::kAccessDenied) {
      return 1;
    }
    if (files.open("SECUNDA.TXT", OpenMode::kAppend).failure != FileFailure::kAccessDenied) {
      return 2;
    }
    // Reading still works, which shows that the name was found and only writing was denied.
    if (files.open("SECUNDA.TXT", OpenMode::kRead).failure) return 3;
    return 0;
  });
  EXPECT_EQ(failed_check, 0);
  EXPECT_EQ(read_file("secunda.txt"), "old");
  EXPECT_EQ(permissions("secunda.txt"), 0444u);
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

}  // namespace
}  // namespace posix_file_system_test
