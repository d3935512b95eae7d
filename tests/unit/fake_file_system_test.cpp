// The fake file system's own rules, which the file layer's tests rely on: names, links, owners,
// and the faults it is told to inject.
#include "fakes/fake_file_system.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using fakes::FakeFileSystem;
using platform::FileFailure;
using platform::FileSystem;

constexpr FileSystem::How kReadWrite{
    .access = FileSystem::Access::kReadWrite, .create = false, .append = false};

TEST(FakeFileSystem, LocateMatchesExactlyThenIgnoringCase) {
  struct Case {
    const char* name;
    const char* path;
    bool exists;
  };
  const Case cases[] = {{"Log.txt", "Log.txt", true},
                        {"LOG.TXT", "LOG.txt", true},  // the first in sorted order
                        {"log.TXT", "LOG.txt", true},
                        {"New.Txt", "new.txt", false}};
  FakeFileSystem fs;
  for (const char* name : {"log.txt", "Log.txt", "LOG.txt"}) {  // set_file would match them
    const FileSystem::How create{
        .access = FileSystem::Access::kWrite, .create = true, .append = false};
    ASSERT_FALSE(fs.close(fs.open(name, create).handle));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSystem::Located located = fs.locate(c.name);
    EXPECT_EQ(located.path, c.path);
    EXPECT_EQ(located.target, c.path);
    EXPECT_EQ(located.exists, c.exists);
  }
}

TEST(FakeFileSystem, TemporariesTakeFreeNamesAndGoWithTheirRename) {
  FakeFileSystem fs;
  fs.set_file("log.txt", "old");
  fs.set_file(".log.txt.1.new", "someone else's");
  const FileSystem::Opened temporary = fs.create_temporary("log.txt", 0600);
  ASSERT_FALSE(temporary.failure);
  EXPECT_NE(temporary.path, ".log.txt.1.new");
  EXPECT_EQ(fs.file(".log.txt.1.new"), "someone else's");
  ASSERT_EQ(fs.write(temporary.handle, "new").bytes, 3u);
  ASSERT_FALSE(fs.rename(temporary.path, "log.txt", FileSystem::Over::kReplace).failure);
  EXPECT_EQ(fs.names(), (std::vector<std::string>{".log.txt.1.new", "log.txt"}));
  EXPECT_EQ(fs.file("log.txt"), "new");
  EXPECT_EQ(fs.status("log.txt").status.mode, 0600u);
  ASSERT_FALSE(fs.close(temporary.handle));
  EXPECT_EQ(fs.open_handles(), 0u);
}

TEST(FakeFileSystem, ACommitFailureFailsWhatPutsNewBytesInPlace) {
  struct Case {
    const char* what;
    std::function<std::optional<FileFailure>(FakeFileSystem&, int handle)> call;
    bool fails;
  };
  const Case cases[] = {
      {"a rename",
       [](FakeFileSystem& fs, int) {
         return fs.rename("other.txt", "log.txt", FileSystem::Over::kReplace).failure;
       },
       true},
      {"a write over the file's bytes",
       [](FakeFileSystem& fs, int handle) { return fs.write_at(handle, 3, "XY").failure; }, true},
      {"a write after the file's bytes",
       [](FakeFileSystem& fs, int handle) { return fs.write_at(handle, 5, "XY").failure; }, false},
      {"a sequential write",
       [](FakeFileSystem& fs, int handle) { return fs.write(handle, "XY").failure; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.set_file("log.txt", "12345");
    fs.set_file("other.txt", "other");
    const int handle = fs.open("log.txt", kReadWrite).handle;
    fs.fail_commit(FileFailure::kDataError);
    const std::size_t calls = fs.calls().size();
    EXPECT_EQ(c.call(fs, handle), c.fails ? std::optional(FileFailure::kDataError) : std::nullopt);
    if (c.fails) {
      EXPECT_EQ(fs.file("log.txt"), "12345");
      EXPECT_EQ(fs.calls().size(), calls);  // nothing changed
    }
    // The failure is had once: the next commit of either kind succeeds, or takes it.
    EXPECT_EQ(fs.rename("other.txt", "log.txt", FileSystem::Over::kReplace).failure,
              c.fails ? std::nullopt : std::optional(FileFailure::kDataError));
  }
}

TEST(FakeFileSystem, LinksOwnersAndTheDirectory) {
  FakeFileSystem fs;
  fs.set_file("log.txt", "old");
  fs.add_link("log.txt", "copy.txt");
  EXPECT_EQ(fs.status("copy.txt").status.links, 2u);
  const int handle = fs.open("copy.txt", kReadWrite).handle;
  ASSERT_EQ(fs.write_at(handle, 0, "new").bytes, 3u);
  EXPECT_EQ(fs.file("log.txt"), "new");  // one file under two names
  EXPECT_TRUE(fs.may_replace("log.txt", 1000));

  // Another user's file: neither replaced nor given away by this user, and written only as its
  // permission bits let others write it.
  fs.set_file_owner("log.txt", 2000, 2000, 0644);
  EXPECT_FALSE(fs.may_replace("log.txt", 2000));
  EXPECT_EQ(fs.open("log.txt", kReadWrite).failure, FileFailure::kAccessDenied);
  EXPECT_EQ(fs.set_owner(handle, 2000, 2000, 0644), FileFailure::kAccessDenied);
  fs.set_user(0, 0);
  EXPECT_TRUE(fs.may_replace("log.txt", 2000));
  EXPECT_FALSE(fs.set_owner(handle, 3000, 3000, 0600));
  EXPECT_EQ(fs.status(handle).status.owner, 3000u);
  fs.set_user(1000, 1000);

  fs.set_directory_refuses();
  EXPECT_EQ(fs.create_temporary("log.txt", 0644).failure, FileFailure::kAccessDenied);
  EXPECT_TRUE(fs.rename("copy.txt", "log.txt", FileSystem::Over::kReplace).refused);
  fs.set_directory_refuses(false);
  // A rename from one name of a file to another of it changes nothing, as on POSIX.
  ASSERT_FALSE(fs.rename("copy.txt", "log.txt", FileSystem::Over::kReplace).failure);
  EXPECT_EQ(fs.names(), (std::vector<std::string>{"copy.txt", "log.txt"}));
  ASSERT_FALSE(fs.remove("copy.txt"));
  EXPECT_EQ(fs.status("log.txt").status.links, 1u);
}

TEST(FakeFileSystem, AFullDiskTakesWhatFitsAndAnOpenFileWithoutANameKeepsItsRoom) {
  FakeFileSystem fs;
  fs.set_file("log.txt", "12345");
  fs.set_size_limit(8);
  const FileSystem::Opened temporary = fs.create_temporary("log.txt", 0644);
  const FileSystem::Transfer written = fs.write(temporary.handle, "abcdef");
  EXPECT_EQ(written.bytes, 3u);
  EXPECT_EQ(written.failure, FileFailure::kDiskFull);
  ASSERT_FALSE(fs.remove("log.txt"));
  const int handle = fs.open(temporary.path, kReadWrite).handle;
  EXPECT_EQ(fs.write_at(handle, 3, "de").bytes, 2u);  // the removed file's room is free
  ASSERT_FALSE(fs.close(handle));
  ASSERT_FALSE(fs.remove(temporary.path));
  char read[8] = {};
  EXPECT_EQ(fs.read_at(temporary.handle, 0, read).bytes, 5u);  // still open, without a name
  const FileSystem::Transfer more = fs.write(temporary.handle, "xyzzy");
  EXPECT_EQ(more.bytes, 5u);  // after its first write: 8 bytes, as many as fit
  EXPECT_FALSE(more.failure);
  EXPECT_EQ(fs.write(temporary.handle, "!").failure, FileFailure::kDiskFull);  // its room kept
}

}  // namespace
