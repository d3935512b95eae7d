// A fresh directory made the current one for a test, and checks run as the unprivileged user.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "support/other_user.hpp"

namespace support {

// A fresh directory under the system's temporary one, by its real path, anyone's to enter: the
// current directory while the test runs, removed after it.
class ScratchDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    old_directory_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-scratch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = std::filesystem::canonical(pattern).string();
    ASSERT_EQ(::chmod(directory_.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(directory_.c_str()), 0);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    EXPECT_EQ(::chdir(old_directory_.c_str()), 0);
    // A test may have taken the owner's rights from a directory in it: given back to remove it.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(directory_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(directory_, ignored);
  }

  std::filesystem::path old_directory_;
  std::string directory_;
};

// Runs `body` in a child process as the unprivileged user (the caller must be root): 0 when its
// checks hold, else the number it gave (100: the user could not be taken; 200 and above: the
// child did not run or end by itself).
inline int run_in_child_as_nobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return 200;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` as the whole file at `path`, with the permission bits `mode`.
inline void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Runs `check` where permission bits bind: in a child as the unprivileged user when the tests run
// as root (see run_in_child_as_nobody), else here. 0 when it holds, else the number it gave.
inline int where_permissions_bind(const std::function<int()>& check) {
  return ::geteuid() == 0 ? run_in_child_as_nobody(check) : check();
}

}  // namespace support
