// A test that runs in a new directory of its own: made and entered before, removed after.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class InScratchDirectory : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::array<char, PATH_MAX> cwd{};
    ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
    old_directory_ = cwd.data();
    std::string pattern = (fs::temp_directory_path() / "sk-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    // Reachable by commands run as another user.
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

  // The directory, as an absolute path.
  const std::string& directory() const { return directory_; }

 private:
  std::string old_directory_;
  std::string directory_;
};

}  // namespace test_support
