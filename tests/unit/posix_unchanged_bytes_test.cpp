// Bytes a rewrite tells unchanged: skipped only while the file is as the last rewrite left it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "posix/posix_file_system.hpp"
#include "support/real_file_store.hpp"
#include "support/scratch_directory.hpp"

namespace posix {
namespace {

using support::read_file;

using support::RealFileStore;

using OpenMode = files::FileStore::OpenMode;
namespace fs = std::filesystem;

class UnchangedBytesTest : public support::ScratchDirectoryTest {
 protected:
  // A rewrite as a tick makes it: the start told unchanged, then the tail.
  void rewrite(const std::string& start, const std::string& tail) {
    const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files_.write_unchanged(opened.handle, start).failure);
    ASSERT_FALSE(files_.write(opened.handle, tail).failure);
    ASSERT_FALSE(files_.close(opened.handle));
  }

  RealFileStore files_;
};

TEST_F(UnchangedBytesTest, EveryKindOfTickLeavesTheWholeNewFile) {
  const std::string start(1000, 's');
  struct Case {
    const char* what;
    std::function<void()> before;  // done to the file before the tick
    std::string tail;
  };
  const Case cases[] = {
      {"the first tick", [] {}, "0\r\n0\r\n0\r\n"},
      {"a steady tick", [] {}, "0\r\n0\r\n1\r\n"},
      {"a longer log", [] {}, "0\r\n0\r\n10\r\n"},
      {"a shorter log", [] {}, "0\r\n1\r\n0\r\n"},
      {"a tick whose change crosses a block", [] {}, std::string(30, 'x') + "\r\n"},
      {"after someone else wrote other bytes of the same length",
       [&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later time of change
         std::ofstream("secunda.txt", std::ios::binary | std::ios::trunc)
             << std::string(start.size(), 'e') + std::string(30, 'x') + "\r\n";
       },
       std::string(30, 'x') + "\r\n"},
      {"after someone else renamed another file over it",
       [&] {
         std::ofstream("edited", std::ios::binary) << "edited";
         ASSERT_EQ(::rename("edited", "secunda.txt"), 0);
       },
       "0\r\n2\r\n0\r\n"},
      {"a steady tick again", [] {}, "0\r\n2\r\n1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.before());
    ASSERT_NO_FATAL_FAILURE(rewrite(start, c.tail));
    EXPECT_EQ(read_file("secunda.txt"), start + c.tail);
  }
}

TEST_F(UnchangedBytesTest, BytesToldUnchangedInAFileOfAnotherStartAreWrittenAsTheyAre) {
  // Nothing is kept yet: the bytes go to the file as any others.
  ASSERT_NO_FATAL_FAILURE(rewrite("first", "\r\n"));
  EXPECT_EQ(read_file("secunda.txt"), "first\r\n");
  // Longer than the kept file: taken as written.
  ASSERT_NO_FATAL_FAILURE(rewrite(std::string(20, 'l'), "\r\n"));
  EXPECT_EQ(read_file("secunda.txt"), std::string(20, 'l') + "\r\n");
}

}  // namespace
}  // namespace posix
