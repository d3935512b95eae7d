// What the tests of the file store on the real file system share: files made and read back
// beside the store, the store's own reads and replaces, checks run in a child process, and a
// fixture that gives each test a fresh scratch directory and a store.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_store.hpp"
#include "platform/file_system.hpp"
#include "support/other_user.hpp"
#include "support/real_file_store.hpp"
#include "support/scratch_directory.hpp"

namespace posix_file_system_test {

using support::RealFileStore;

using platform::FileFailure;
using OpenMode = files::FileStore::OpenMode;
namespace fs = std::filesystem;

constexpr uid_t kNobody = support::kNobody;

inline void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `directory`, sorted.
inline std::vector<std::string> entries(const std::string& directory = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline mode_t permissions(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

inline ino_t inode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// Reads the whole file through the file system under test.
inline std::optional<std::string> read_through(RealFileStore& files, std::string_view name) {
  const auto opened = files.open(name, OpenMode::kRead);
  if (opened.failure) return std::nullopt;
  std::string bytes;
  std::array<char, 128> block{};
  for (;;) {
    const auto got = files.read(opened.handle, block);
    if (got.failure || got.bytes == 0) break;
    bytes.append(block.data(), got.bytes);
  }
  EXPECT_FALSE(files.close(opened.handle).has_value());
  return bytes;
}

// Opens `name` for replacing, writes `bytes` and closes it; the failure of the first step that
// fails, if any.
inline std::optional<FileFailure> replace(RealFileStore& files, std::string_view name,
                                          std::string_view bytes) {
  const auto opened = files.open(name, OpenMode::kReplace);
  if (opened.failure) return opened.failure;
  const auto written = files.write(opened.handle, bytes);
  if (written.failure) {
    files.abandon(opened.handle);
    return written.failure;
  }
  return files.close(opened.handle);
}

// Runs `body` in a child process, to change limits or signal handling that the test runner
// must keep; the result as for support::where_permissions_bind.
inline int run_in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return 200;
  if (child == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

class PosixFileSystemTest : public support::ScratchDirectoryTest {
 protected:
  // Makes the temporary directory writable by the unprivileged child.
  void give_directory_to_child() {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(directory_.c_str(), kNobody, kNobody), 0);
    }
  }

  RealFileStore files_;
};

}  // namespace posix_file_system_test
