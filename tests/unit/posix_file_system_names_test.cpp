// Tests of the file store's names on the real file system: names and directories matched
// without regard to case, missing files made in lower case, missing files and directories told
// apart, and the failure each system error gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "posix/posix_file_system.hpp"
#include "posix_file_system_rig.hpp"

namespace posix_file_system_test {
namespace {

using posix::failure_for_errno;

// Checks how a name given to the store leads to a file on disk, and which failure comes back when
// it leads nowhere. The first test feeds error codes straight to failure_for_errno; the others set
// up files, directories and links with plain system calls, ask files_ for them by upper-case
// names, then look at the disk again through entries() and read_file, so the store never vouches
// for itself. Relative paths and directory_ meet in the same place, so the scratch directory must
// be the current one while a test runs.
TEST(FailureForErrno, Kinds) {
  struct Case {
    int error_code;
    FileFailure failure;
  };
  // Several codes share one kind: EFBIG, a file past its size limit, counts as a full disk. ELOOP
  // and 0 have no kind of their own and give kOtherFileSystemError.
  const Case cases[] = {
      {EACCES, FileFailure::kAccessDenied},     {EPERM, FileFailure::kAccessDenied},
      {EROFS, FileFailure::kWriteProtected},    {ENOSPC, FileFailure::kDiskFull},
      {EDQUOT, FileFailure::kDiskFull},         {EFBIG, FileFailure::kDiskFull},
      {ENOENT, FileFailure::kFileNotFound},     {ENOTDIR, FileFailure::kPathNotFound},
      {EMFILE, FileFailure::kTooManyOpenFiles}, {ENFILE, FileFailure::kTooManyOpenFiles},
      {ENOMEM, FileFailure::kNotEnoughMemory},  {EIO, FileFailure::kDataError},
      {EXDEV, FileFailure::kNotSameDevice},     {EISDIR, FileFailure::kNotAFile},
      {ENXIO, FileFailure::kNotAFile},          {ELOOP, FileFailure::kOtherFileSystemError},
      {0, FileFailure::kOtherFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_code);
    EXPECT_EQ(failure_for_errno(c.error_code), c.failure);
  }
}

TEST_F(PosixFileSystemTest, NamesMatchWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string found;
  };
  // Where several names match, the expected one comes first in byte order: 'S' (0x53) sorts before
  // 's' (0x73), so Secunda.txt wins over secunda.txt.
  const Case cases[] = {
      {{"secunda.txt"}, "SECUNDA.TXT", "secunda.txt"},
      {{"Secunda.txt"}, "SECUNDA.TXT", "Secunda.txt"},
      {{"SECUNDA.TXT"}, "SECUNDA.TXT", "SECUNDA.TXT"},
      {{"secunda.txt", "SECUNDA.TXT", "Secunda.txt"}, "SECUNDA.TXT", "SECUNDA.TXT"},
      {{"secunda.txt", "Secunda.txt"}, "SECUNDA.TXT", "Secunda.txt"},
      {{"secunda.txt", "sEcunda.txt"}, "SECUNDA.TXT", "sEcunda.txt"},
  };
  // One file system for all the cases, a few milliseconds apart: the name it remembers from the
  // last case must give way to the directory's new entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    for (const std::string& name : entries()) ASSERT_EQ(::unlink(name.c_str()), 0);
    // Each file holds its own name, so the bytes read back tell which file was opened.
    for (const std::string& name : c.existing) write_file(name, name);
    EXPECT_EQ(read_through(files_, c.name), c.found);

    // Appending and replacing keep the file under its own name.
    const auto opened = files_.open(c.name, OpenMode::kAppend);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files_.write(opened.handle, "+").failure);
    ASSERT_FALSE(files_.close(opened.handle));
    EXPECT_EQ(read_file(c.found), c.found + "+");
    ASSERT_FALSE(replace(files_, c.name, "new"));
    EXPECT_EQ(read_file(c.found), "new");
    // Sorted because entries() sorts; an extra name here would mean that a second file was made
    // beside the matched one.
    std::vector<std::string> names = c.existing;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries(), names);
  }
}

TEST_F(PosixFileSystemTest, MissingFilesAreMadeInLowerCase) {
  // The mask is fixed so that the 0644 expected below does not depend on the runner's own; it
  // belongs to the whole process, hence the restore at the end.
  const mode_t old_mask = ::umask(022);
  for (const OpenMode mode : {OpenMode::kAppend, OpenMode::kReplace}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto opened = files_.open("SECUNDA.TXT", mode);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files_.write(opened.handle, "ab").failure);
    ASSERT_FALSE(files_.close(opened.handle));
    EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
    EXPECT_EQ(read_file("secunda.txt"), "ab");
    EXPECT_EQ(permissions("secunda.txt"), 0644u);
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
  ::umask(old_mask);
}

TEST_F(PosixFileSystemTest, DirectoriesMatchWithoutRegardToCase) {
  ASSERT_EQ(::mkdir("Logs", 0755), 0);
  write_file("Logs/Data.TXT", "data");
  EXPECT_EQ(read_through(files_, "LOGS/DATA.TXT"), "data");
  // Nothing is written: opening for append and closing is enough to make the file.
  const auto opened = files_.open("LOGS/NEW.TXT", OpenMode::kAppend);
  ASSERT_FALSE(opened.failure);
  ASSERT_FALSE(files_.close(opened.handle));
  EXPECT_EQ(entries("Logs"), (std::vector<std::string>{"Data.TXT", "new.txt"}));
  const std::string absolute = directory_ + "/LOGS/DATA.TXT";
  EXPECT_EQ(read_through(files_, absolute), "data");
}

TEST_F(PosixFileSystemTest, MissingFileOrDirectory) {
  write_file("plain.txt", "x");
  struct Case {
    const char* name;
    OpenMode mode;
    FileFailure failure;
  };
  // Only a missing last part is kFileNotFound. A missing directory, or a plain file standing where
  // a directory should be, is kPathNotFound.
  const Case cases[] = {
      {"MISSING.TXT", OpenMode::kRead, FileFailure::kFileNotFound},
      {"NODIR/SECUNDA.TXT", OpenMode::kRead, FileFailure::kPathNotFound},
      {"NODIR/SECUNDA.TXT", OpenMode::kAppend, FileFailure::kPathNotFound},
      {"NODIR/SECUNDA.TXT", OpenMode::kReplace, FileFailure::kPathNotFound},
      {"PLAIN.TXT/SECUNDA.TXT", OpenMode::kRead, FileFailure::kPathNotFound},
      {"PLAIN.TXT/SECUNDA.TXT", OpenMode::kReplace, FileFailure::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files_.open(c.name, c.mode).failure, c.failure);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"plain.txt"});
}

TEST_F(PosixFileSystemTest, ALinkIntoAMissingDirectoryIsAPathNotFound) {
  ASSERT_EQ(::symlink("gone/secunda.txt", "secunda.txt"), 0);
  // The writing modes would have to make the link's target, and its directory is missing; reading
  // only finds no file.
  EXPECT_EQ(files_.open("SECUNDA.TXT", OpenMode::kAppend).failure, FileFailure::kPathNotFound);
  EXPECT_EQ(files_.open("SECUNDA.TXT", OpenMode::kReplace).failure, FileFailure::kPathNotFound);
  EXPECT_EQ(files_.open("SECUNDA.TXT", OpenMode::kRead).failure, FileFailure::kFileNotFound);
}

}  // namespace
}  // namespace posix_file_system_test
