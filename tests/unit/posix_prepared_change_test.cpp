// Rewrites that change the log's length: readied in the wait before the tick, finished after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "posix/posix_file_system.hpp"
#include "support/log_reader.hpp"
#include "support/real_file_store.hpp"
#include "support/scratch_directory.hpp"

namespace posix {
namespace {

using support::read_file;

using support::RealFileStore;

using OpenMode = files::FileStore::OpenMode;
namespace fs = std::filesystem;

std::string time_lines(int hours, int minutes, int seconds) {
  return std::to_string(hours) + "\r\n" + std::to_string(minutes) + "\r\n" +
         std::to_string(seconds) + "\r\n";
}

// The time the tests' own reader finds in the log's last record, or -1 when the log does not
// read whole.
int logged_time(const std::string& bytes) {
  const support::LogFields fields = support::read_fields(bytes);
  if (fields.error != 0) return -1;
  const auto records = support::records_of(fields.lines);
  if (!records || records->empty()) return -1;
  return records->back().total();
}

std::vector<std::string> temporaries_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".new")) names.push_back(name);
  }
  return names;
}

class PreparedChangeTest : public support::ScratchDirectoryTest {
 protected:
  // A rewrite as a tick makes it: the start told unchanged, then the time lines.
  void rewrite(RealFileStore& files, const std::string& tail) {
    const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files.write_unchanged(opened.handle, start_).failure);
    ASSERT_FALSE(files.write(opened.handle, tail).failure);
    ASSERT_FALSE(files.close(opened.handle));
  }

  const std::string start_ = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n";
};

// Each length-changing tick, on a log that is replaced and on one written in place (a second
// link): in the wait before it the log still reads as the time shown; after the tick it reads as
// the new time; after the wait that follows it holds exactly the new bytes, and a replaced log
// that grew is the file that was readied (its inode), with no temporary left.
TEST_F(PreparedChangeTest, EveryLengthChangeReadsAsTheOldOrTheNewTimeAndEndsExact) {
  struct Case {
    const char* what;
    int before[3];
    int after[3];
  };
  const Case cases[] = {
      {"the tenth second", {0, 0, 9}, {0, 0, 10}},  {"the minute", {0, 0, 59}, {0, 1, 0}},
      {"the tenth minute", {0, 9, 59}, {0, 10, 0}}, {"the hour", {0, 59, 59}, {1, 0, 0}},
      {"the tenth hour", {9, 59, 59}, {10, 0, 0}},
  };
  for (const bool linked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (linked ? ", written in place" : ", replaced"));
      std::error_code ignored;
      fs::remove("secunda.txt", ignored);
      fs::remove("linked.txt", ignored);
      RealFileStore files;
      const std::string old_tail = time_lines(c.before[0], c.before[1], c.before[2]);
      const std::string new_tail = time_lines(c.after[0], c.after[1], c.after[2]);
      const int old_time = c.before[0] * 3600 + c.before[1] * 60 + c.before[2];
      const int new_time = c.after[0] * 3600 + c.after[1] * 60 + c.after[2];
      ASSERT_NO_FATAL_FAILURE(rewrite(files, old_tail));
      if (linked) fs::create_hard_link("secunda.txt", "linked.txt");
      // Kept from here on: the next rewrite is compared with the kept bytes.
      ASSERT_NO_FATAL_FAILURE(rewrite(files, old_tail));

      files.prepare("SECUNDA.TXT", start_, new_tail);
      EXPECT_EQ(logged_time(read_file("secunda.txt")), old_time);
      // Only a longer log is readied as a new file; a shorter one is cut back after the tick,
      // and the tenth minute keeps the length.
      const bool readies = !linked && new_tail.size() > old_tail.size();
      ASSERT_EQ(temporaries_in(directory_).size(), readies ? 1u : 0u);
      struct stat readied {};
      if (readies) {
        ASSERT_EQ(::stat(temporaries_in(directory_).at(0).c_str(), &readied), 0);
        EXPECT_EQ(read_file(temporaries_in(directory_).at(0)), start_ + new_tail);
      }

      ASSERT_NO_FATAL_FAILURE(rewrite(files, new_tail));
      EXPECT_EQ(logged_time(read_file("secunda.txt")), new_time);
      files.prepare("SECUNDA.TXT", start_, time_lines(c.after[0], c.after[1], c.after[2] + 1));
      EXPECT_EQ(read_file("secunda.txt"), start_ + new_tail);
      EXPECT_TRUE(temporaries_in(directory_).empty());
      struct stat now {};
      ASSERT_EQ(::stat("secunda.txt", &now), 0);
      if (linked) {
        EXPECT_EQ(now.st_nlink, 2u);
        EXPECT_EQ(read_file("linked.txt"), start_ + new_tail);
      } else if (readies) {
        EXPECT_EQ(now.st_ino, readied.st_ino);
      }
    }
  }
}

// A tick that comes late shows another time than the one readied: the readied file is dropped
// and the tick's own bytes are written the usual way.
TEST_F(PreparedChangeTest, ATickOfAnotherTimeDropsTheReadiedFile) {
  RealFileStore files;
  ASSERT_NO_FATAL_FAILURE(rewrite(files, time_lines(0, 0, 8)));
  ASSERT_NO_FATAL_FAILURE(rewrite(files, time_lines(0, 0, 9)));
  files.prepare("SECUNDA.TXT", start_, time_lines(0, 0, 10));
  ASSERT_EQ(temporaries_in(directory_).size(), 1u);
  ASSERT_NO_FATAL_FAILURE(rewrite(files, time_lines(0, 0, 14)));
  EXPECT_EQ(read_file("secunda.txt"), start_ + time_lines(0, 0, 14));
  EXPECT_TRUE(temporaries_in(directory_).empty());
}

// A file readied and never used (the run ends in the wait) is removed with the file system.
TEST_F(PreparedChangeTest, AReadiedFileIsRemovedAtTheEnd) {
  {
    RealFileStore files;
    ASSERT_NO_FATAL_FAILURE(rewrite(files, time_lines(0, 0, 8)));
    ASSERT_NO_FATAL_FAILURE(rewrite(files, time_lines(0, 0, 9)));
    files.prepare("SECUNDA.TXT", start_, time_lines(0, 0, 10));
    ASSERT_EQ(temporaries_in(directory_).size(), 1u);
  }
  EXPECT_TRUE(temporaries_in(directory_).empty());
  EXPECT_EQ(read_file("secunda.txt"), start_ + time_lines(0, 0, 9));
}

}  // namespace
}  // namespace posix
