// The states the fake file system says a stop could leave, for hand-made sequences of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_file_system.hpp"

namespace {

using fakes::CrashState;
using fakes::FakeFileSystem;
using platform::FileSystem;
using Sync = FileSystem::Sync;

constexpr FileSystem::How kReadWrite{
    .access = FileSystem::Access::kReadWrite, .create = false, .append = false};
constexpr FileSystem::How kAppending{
    .access = FileSystem::Access::kWrite, .create = false, .append = true};
constexpr char kMissing[] = "<missing>";
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// The bytes of `name` in each state left after `from` to `to` calls.
std::set<std::string> contents(const std::vector<CrashState>& states, const std::string& name,
                               std::size_t from = 0, std::size_t to = kAll) {
  std::set<std::string> found;
  for (const CrashState& state : states) {
    if (!state.possible_after(from, to)) continue;
    const auto file = state.files.find(name);
    found.insert(file == state.files.end() ? kMissing : file->second);
  }
  return found;
}

// The calls and the states, for a failure message.
std::string told(const FakeFileSystem& fs, const std::vector<CrashState>& states) {
  std::string text = "calls:\n";
  for (const fakes::Call& call : fs.calls()) text += "  " + call.describe() + "\n";
  text += "states:\n";
  for (const CrashState& state : states) text += "  " + state.how + "\n";
  return text;
}

TEST(CrashStates, AnAppendWithoutItsDataSyncedCanLeaveNulsAtTheEnd) {
  struct Case {
    std::optional<Sync> sync;
    bool nuls_after_sync;
  };
  const Case cases[] = {{std::nullopt, true},
                        {Sync::kStartWriteBack, true},
                        {Sync::kData, false},
                        {Sync::kAll, false},
                        {Sync::kWriteBack, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync ? static_cast<int>(*c.sync) : -1);
    FakeFileSystem fs;
    fs.set_file("log.txt", "old\n");
    const int handle = fs.open("log.txt", kAppending).handle;
    ASSERT_EQ(fs.write(handle, "new\n").bytes, 4u);
    if (c.sync) {
      ASSERT_FALSE(fs.sync(handle, *c.sync));
    }
    const std::vector<CrashState> states = fs.crash_states();
    const std::string nuls = std::string("old\n") + std::string(4, '\0');
    // Between the write and the sync the length may be on the disk without the bytes.
    EXPECT_EQ(contents(states, "log.txt", 1, 1),
              (std::set<std::string>{"old\n", "old\nnew\n", nuls}))
        << told(fs, states);
    const std::set<std::string> after = contents(states, "log.txt", 2);
    if (!c.sync) continue;
    EXPECT_EQ(after.contains(nuls), c.nuls_after_sync) << told(fs, states);
    EXPECT_TRUE(after.contains("old\nnew\n"));
  }
}

TEST(CrashStates, ARenameCanReachTheDiskBeforeTheDataOfTheFileItMoves) {
  struct Case {
    const char* what;
    std::optional<Sync> sync;  // of the new file, before its rename
    bool sync_directory;       // after the rename
    // The name can lead to the new file's length without its bytes, or to it empty.
    bool without_data;
  };
  const Case cases[] = {
      {"no sync", std::nullopt, false, true},
      {"write-back only started", Sync::kStartWriteBack, false, true},
      {"written back", Sync::kWriteBack, false, false},
      {"data synchronised", Sync::kData, false, false},
      {"all synchronised", Sync::kAll, false, false},
      {"written back, directory synchronised", Sync::kWriteBack, true, false},
  };
  const std::string old_bytes = "old bytes\n";
  const std::string new_bytes = "new bytes, longer\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.set_file("log.txt", old_bytes);
    const FileSystem::Opened temporary = fs.create_temporary("log.txt", 0644);
    ASSERT_FALSE(temporary.failure);
    ASSERT_EQ(fs.write(temporary.handle, new_bytes).bytes, new_bytes.size());
    if (c.sync) {
      ASSERT_FALSE(fs.sync(temporary.handle, *c.sync));
    }
    ASSERT_FALSE(fs.close(temporary.handle));
    ASSERT_FALSE(fs.rename(temporary.path, "log.txt", FileSystem::Over::kReplace).failure);
    if (c.sync_directory) fs.sync_directory("log.txt");
    const std::size_t renamed = fs.calls().size() - (c.sync_directory ? 1 : 0);
    EXPECT_EQ(fs.names(), std::vector<std::string>{"log.txt"});

    const std::vector<CrashState> states = fs.crash_states();
    std::set<std::string> expected = {old_bytes, new_bytes};
    if (c.without_data) expected.insert({std::string(new_bytes.size(), '\0'), ""});
    EXPECT_EQ(contents(states, "log.txt", renamed), expected) << told(fs, states);
    // Until the rename the name leads to the old file, whole.
    EXPECT_EQ(contents(states, "log.txt", 0, renamed - 1), std::set<std::string>{old_bytes});
    if (c.sync_directory) {
      EXPECT_EQ(contents(states, "log.txt", renamed + 1), std::set<std::string>{new_bytes});
      EXPECT_EQ(contents(states, temporary.path, renamed + 1), std::set<std::string>{kMissing});
    }
  }
}

TEST(CrashStates, DirectoryChangesReachTheDiskInTheirOrder) {
  FakeFileSystem fs;
  fs.set_file("a.txt", "a0");
  fs.set_file("b.txt", "b0");
  for (const char* name : {"a.txt", "b.txt"}) {
    const FileSystem::Opened temporary = fs.create_temporary(name, 0644);
    ASSERT_EQ(fs.write(temporary.handle, std::string(1, name[0]) + "1").bytes, 2u);
    ASSERT_FALSE(fs.sync(temporary.handle, Sync::kWriteBack));
    ASSERT_FALSE(fs.close(temporary.handle));
    ASSERT_FALSE(fs.rename(temporary.path, name, FileSystem::Over::kReplace).failure);
  }
  const std::vector<CrashState> states = fs.crash_states();
  std::set<std::pair<std::string, std::string>> pairs;
  for (const CrashState& state : states)
    pairs.emplace(state.files.at("a.txt"), state.files.at("b.txt"));
  const std::set<std::pair<std::string, std::string>> expected = {
      {"a0", "b0"}, {"a1", "b0"}, {"a1", "b1"}};  // never b's change without a's
  EXPECT_EQ(pairs, expected) << told(fs, states);
}

TEST(CrashStates, AWriteIsTornAtSectorsCountedFromTheFileStart) {
  struct Case {
    const char* what;
    std::size_t length;  // of the file, all 'o'
    std::size_t offset;  // of the write, all 'n'
    std::size_t bytes;
    bool synced;
    std::size_t contents;  // the different bytes of the file in the states after the write
  };
  const Case cases[] = {
      {"in one sector", 1024, 512, 512, false, 2},
      {"unaligned, in one sector", 1024, 600, 40, false, 2},
      {"across two sectors", 1024, 500, 24, false, 4},
      {"across two sectors, synchronised", 1024, 500, 24, true, 1},
      {"three sectors: every choice", 3 * 512, 0, 3 * 512, false, 8},
      {"eight sectors: every choice", 8 * 512, 0, 8 * 512, false, 256},
      // The first k or the last k of nine: 8 + 8 torn, and the old and the new file.
      {"nine sectors: from either end", 9 * 512, 0, 9 * 512, false, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.set_file("log.txt", std::string(c.length, 'o'));
    const int handle = fs.open("log.txt", kReadWrite).handle;
    ASSERT_EQ(fs.write_at(handle, c.offset, std::string(c.bytes, 'n')).bytes, c.bytes);
    if (c.synced) {
      ASSERT_FALSE(fs.sync(handle, Sync::kData));
    }
    const std::vector<CrashState> states = fs.crash_states();
    const std::set<std::string> after = contents(states, "log.txt", fs.calls().size());
    EXPECT_EQ(after.size(), c.contents);
    for (const std::string& bytes : after) {
      ASSERT_EQ(bytes.size(), c.length);
      // Each sector holds its old bytes or its new ones, never a mix of them.
      for (std::size_t sector = 0; sector < c.length; sector += 512) {
        const std::size_t from = std::max(sector, c.offset);
        const std::size_t to = std::min(sector + 512, c.offset + c.bytes);
        if (from >= to) continue;
        const std::string written = bytes.substr(from, to - from);
        EXPECT_TRUE(written == std::string(written.size(), 'n') ||
                    written == std::string(written.size(), 'o'))
            << "sector " << sector / 512;
      }
    }
  }
}

TEST(CrashStates, ACutIsOnTheDiskAtOnceButNotTheBytesBeforeIt) {
  struct Case {
    const char* what;
    bool sync_between;  // the overwrite synchronised before the cut
    std::set<std::string> after_cut;
  };
  const Case cases[] = {
      {"overwrite not synchronised", false, {"XYZWef", "abcdef"}},
      {"overwrite synchronised", true, {"XYZWef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.set_file("log.txt", "abcdefgh");
    const int handle = fs.open("log.txt", kReadWrite).handle;
    ASSERT_EQ(fs.write_at(handle, 0, "XYZW").bytes, 4u);
    if (c.sync_between) {
      ASSERT_FALSE(fs.sync(handle, Sync::kData));
    }
    ASSERT_FALSE(fs.truncate(handle, 6));
    const std::vector<CrashState> states = fs.crash_states();
    EXPECT_EQ(contents(states, "log.txt", fs.calls().size()), c.after_cut) << told(fs, states);
  }
}

TEST(CrashStates, AFileWrittenAfterItsCutNeverShowsTheBytesCut) {
  FakeFileSystem fs;
  fs.set_file("log.txt", "abcdefgh");
  const int handle = fs.open("log.txt", kReadWrite).handle;
  ASSERT_FALSE(fs.truncate(handle, 0));
  ASSERT_EQ(fs.write_at(handle, 0, "xyz").bytes, 3u);
  const std::vector<CrashState> states = fs.crash_states();
  EXPECT_EQ(contents(states, "log.txt", 2),
            (std::set<std::string>{"xyz", std::string(3, '\0'), ""}))
      << told(fs, states);
}

}  // namespace
