// Tests of the file store's rewrites in place on the real file system: a change inside one
// block written over the old bytes, and logs that cannot be renamed over (an unwritable
// directory, a bind mount) rewritten where they are without ever being left empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "posix_file_system_rig.hpp"

namespace posix_file_system_test {
namespace {

TEST_F(PosixFileSystemTest, AChangeInsideOneBlockIsWrittenOverTheOldBytes) {
  // Same length and all changes inside one 512-byte block: written over the old file (same
  // inode). Anything else: a new file renamed into place. The bytes compared are those on the
  // disk, so a file changed by someone else since the last replace still comes out right.
  const std::string old_bytes = std::string(1500, 'o');
  const auto changed = [&](std::initializer_list<std::size_t> at) {
    std::string bytes = old_bytes;
    for (const std::size_t i : at) bytes[i] = 'n';
    return bytes;
  };
  struct Case {
    const char* what;
    std::string new_bytes;
    bool over_old;
  };
  const Case cases[] = {
      {"the same bytes", old_bytes, true},
      {"one byte", changed({700}), true},
      {"the first and last byte of a block", changed({512, 1023}), true},
      {"the last block, to the end", changed({1024, 1499}), true},
      {"across a block boundary", changed({511, 512}), false},
      {"in two blocks far apart", changed({3, 1400}), false},
      {"one byte longer", old_bytes + "n", false},
      {"one byte shorter", old_bytes.substr(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("secunda.txt", old_bytes, 0640);
    const ino_t old_inode = inode("secunda.txt");
    ASSERT_FALSE(replace(files_, "SECUNDA.TXT", c.new_bytes));
    EXPECT_TRUE(read_file("secunda.txt") == c.new_bytes);
    EXPECT_EQ(inode("secunda.txt") == old_inode, c.over_old);
    EXPECT_EQ(permissions("secunda.txt"), 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
  }
}

TEST_F(PosixFileSystemTest, UnwritableDirectoryRewritesInPlace) {
  write_file("secunda.txt", "old content", 0666);
  ASSERT_EQ(::chmod(".", 0555), 0);
  const int failed_check = support::where_permissions_bind([] {
    RealFileStore files;
    const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
    if (opened.failure) return 1;
    if (files.write(opened.handle, "new").failure) return 2;
    if (files.close(opened.handle)) return 3;
    // A missing file cannot be made in this directory.
    if (files.open("OTHER.TXT", OpenMode::kReplace).failure != FileFailure::kAccessDenied) {
      return 4;
    }
    return 0;
  });
  ASSERT_EQ(::chmod(".", 0755), 0);
  EXPECT_EQ(failed_check, 0);
  EXPECT_EQ(read_file("secunda.txt"), "new");
  EXPECT_EQ(permissions("secunda.txt"), 0666u);
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

// A log that is a mount point itself (another file bind-mounted over it) cannot be renamed
// over: it is written in place, and the file mounted there gets the new bytes.
TEST_F(PosixFileSystemTest, ALogBindMountedOverIsRewrittenInPlace) {
  write_file("secunda.txt", "old content");
  write_file("elsewhere.txt", "old content");
  if (::mount("elsewhere.txt", "secunda.txt", nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts need root: " << std::strerror(errno);
  {
    RealFileStore files;
    const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    EXPECT_FALSE(files.write(opened.handle, "new content!").failure);
    EXPECT_EQ(files.close(opened.handle), std::nullopt);
  }
  EXPECT_EQ(read_file("secunda.txt"), "new content!");
  ASSERT_EQ(::umount("secunda.txt"), 0);
  EXPECT_EQ(read_file("elsewhere.txt"), "new content!");
  EXPECT_EQ(read_file("secunda.txt"), "old content");
}

TEST_F(PosixFileSystemTest, InPlaceRewritesNeverEmptyTheLog) {
  // The directory may not be written: the log is written over. Each case is a new content;
  // the file must be exactly it afterwards, or, where the file may not grow (a full disk),
  // exactly the old content.
  const std::string old_log = std::string(3000, 'o') + "\r\n";
  struct Case {
    const char* what;
    std::string new_bytes;
    bool fits;
  };
  const Case cases[] = {
      {"longer", std::string(3000, 'o') + "\r\nnew\r\n", true},
      {"shorter", std::string(2000, 'o') + "\r\n", true},
      {"changed early and longer", "x" + std::string(2999, 'o') + "\r\n12\r\n", true},
      {"past the size the file may have", std::string(3000, 'o') + std::string(5000, 'n'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("secunda.txt", old_log, 0666);
    const ino_t before = inode("secunda.txt");
    ASSERT_EQ(::chmod(".", 0555), 0);
    const int failed_check = run_in_child([&] {
      return support::where_permissions_bind([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        RealFileStore files;
        const std::optional<FileFailure> failure = replace(files, "SECUNDA.TXT", c.new_bytes);
        if (c.fits ? failure.has_value() : failure != FileFailure::kDiskFull) return 2;
        return 0;
      });
    });
    ASSERT_EQ(::chmod(".", 0755), 0);
    EXPECT_EQ(failed_check, 0);
    EXPECT_EQ(read_file("secunda.txt"), c.fits ? c.new_bytes : old_log);
    EXPECT_EQ(inode("secunda.txt"), before);
  }
}

}  // namespace
}  // namespace posix_file_system_test
