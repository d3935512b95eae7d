// Tests of the file store's limits and special files on the real file system: only regular files
// opened, without waiting, and a file that may not grow or a disk that is full leaving the old
// log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "posix_file_system_rig.hpp"

namespace posix_file_system_test {
namespace {

TEST_F(PosixFileSystemTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  ASSERT_EQ(::mkdir("directory", 0755), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", directory_.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* link_to;
  };
  const Case cases[] = {{"fifo"},      {"directory"},    {"socket"},   {"/dev/zero"},
                        {"/dev/full"}, {"/dev/urandom"}, {"/dev/null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_to);
    ASSERT_EQ(::symlink(c.link_to, "secunda.txt"), 0);
    for (const OpenMode mode : {OpenMode::kRead, OpenMode::kAppend, OpenMode::kReplace}) {
      SCOPED_TRACE(static_cast<int>(mode));
      const auto started = std::chrono::steady_clock::now();
      const auto opened = files_.open("SECUNDA.TXT", mode);
      EXPECT_EQ(opened.failure, FileFailure::kNotAFile);
      if (!opened.failure) files_.abandon(opened.handle);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    }
    // Nor is a lock made beside it (beside a device, that would be in /dev).
    EXPECT_FALSE(files_.lock("SECUNDA.TXT"));
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
  ::close(sock);
  for (const char* lock : {"/dev/.zero.lock", "/dev/.full.lock", "/dev/.urandom.lock"})
    EXPECT_FALSE(fs::exists(lock)) << lock;
  const std::vector<std::string> expected = {"directory", "fifo", "socket"};
  EXPECT_EQ(entries(), expected);  // nothing made, nothing removed
}

TEST_F(PosixFileSystemTest, FileThatMayNotGrowIsADiskFull) {
  const std::string old_log(3000, 'o');
  write_file("secunda.txt", old_log);
  const int failed_check = run_in_child([] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    RealFileStore files;
    // Bytes of a replace are gathered: a disk full shows at the write that sends them (a large
    // one) or at the close, and a partial file is never put in place.
    struct Variant {
      std::size_t bytes;
      bool fails_at_write;
      bool closed;
    };
    for (const Variant v :
         {Variant{8192, false, true}, Variant{8192, false, false}, Variant{300'000, true, true}}) {
      const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
      if (opened.failure) return 2;
      const auto written = files.write(opened.handle, std::string(v.bytes, 'n'));
      if (v.fails_at_write != (written.failure == FileFailure::kDiskFull)) return 3;
      if (v.closed) {
        if (files.close(opened.handle) != FileFailure::kDiskFull) return 4;
      } else {
        files.abandon(opened.handle);
      }
    }
    return 0;
  });
  EXPECT_EQ(failed_check, 0);
  EXPECT_EQ(read_file("secunda.txt"), old_log);
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

TEST_F(PosixFileSystemTest, FullDiskLeavesTheOldLog) {
  ASSERT_EQ(::mkdir("small", 0755), 0);
  if (::mount("tmpfs", "small", "tmpfs", 0, "size=65536") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const std::string old_log(40'000, 'o');
  write_file("small/secunda.txt", old_log);
  ASSERT_EQ(::chdir("small"), 0);
  const std::optional<FileFailure> failure =
      replace(files_, "SECUNDA.TXT", std::string(40'000, 'n'));
  const std::vector<std::string> names = entries();
  const std::optional<std::string> log = read_file("secunda.txt");
  ASSERT_EQ(::chdir(".."), 0);
  ASSERT_EQ(::umount2("small", MNT_DETACH), 0);
  EXPECT_EQ(failure, FileFailure::kDiskFull);
  EXPECT_EQ(log, old_log);
  EXPECT_EQ(names, std::vector<std::string>{"secunda.txt"});
}

}  // namespace
}  // namespace posix_file_system_test
