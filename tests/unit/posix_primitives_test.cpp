// The real file system's primitives: names located, statuses, temporaries, renames and the run's
// lock carried over to the file renamed in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "posix/posix_file_system.hpp"
#include "posix/temporaries.hpp"
#include "support/scratch_directory.hpp"

namespace posix {
namespace {

using support::read_file;
using support::write_file;

using platform::FileFailure;
using Subject = platform::FailureCause::Subject;
using Over = platform::FileSystem::Over;

// Drives PosixFileSystem on real files and checks its answers against what plain system calls such
// as stat, flock and access show. Names are relative, so the tests rest on the fixture having made
// the scratch directory the working directory. Where a table row changes files or locks it gets a
// PosixFileSystem of its own, so no lock or failure cause carries over from the row before. The
// rename tests close a temporary beside the log, rename it in, then look at what the names hold
// and, for the run's log, at the lock.
constexpr uid_t kNobody = support::kNobody;

// Whether an exclusive flock on a new descriptor of `path` is refused, as another process would
// find it.
bool locked_elsewhere(const std::string& path) {
  // flock locks belong to the open file description, so this second open conflicts with a lock
  // held through another descriptor even in the same process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB gives an answer at once instead of waiting for the holder. If the probe does get the
  // lock, the close that follows drops it again, so asking leaves the file as free as it was.
  const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return refused;
}

// A temporary beside `target` holding `bytes`, closed: its path.
std::string temporary_with(PosixFileSystem& files, const std::string& target,
                           std::string_view bytes) {
  const auto made = files.create_temporary(target, 0644);
  // EXPECT, not ASSERT: gtest's fatal checks return without a value, which a function returning a
  // string cannot do.
  EXPECT_FALSE(made.failure);
  EXPECT_FALSE(files.write(made.handle, bytes).failure);
  EXPECT_FALSE(files.close(made.handle));
  return made.path;
}

using PosixPrimitivesTest = support::ScratchDirectoryTest;

TEST_F(PosixPrimitivesTest, LocateMatchesCaseAndFollowsLinksAtTheEnd) {
  ASSERT_EQ(::mkdir("Data", 0755), 0);
  write_file("Data/Log.TXT", "x");
  ASSERT_EQ(::symlink("Data/Log.TXT", "linked.txt"), 0);
  ASSERT_EQ(::symlink("Data/missing.txt", "dangling.txt"), 0);
  ASSERT_EQ(::symlink("loop.txt", "loop.txt"), 0);
  struct Case {
    const char* name;
    const char* path;
    const char* target;
    bool exists;
    std::optional<FileFailure> failure;
  };
  // DATA/NEW.TXT becomes Data/new.txt: the directory takes its spelling on disk, while the last
  // part, which matches nothing, comes out in lower case. For a link, path stays the link's own
  // name and target is where it leads, and a dangling link is no failure, only exists = false.
  const Case cases[] = {
      {"data/log.txt", "Data/Log.TXT", "Data/Log.TXT", true, std::nullopt},
      {"DATA/NEW.TXT", "Data/new.txt", "Data/new.txt", false, std::nullopt},
      {"LINKED.TXT", "linked.txt", "Data/Log.TXT", true, std::nullopt},
      {"dangling.txt", "dangling.txt", "Data/missing.txt", false, std::nullopt},
      {"nowhere/x.txt", "nowhere/x.txt", "", false, FileFailure::kPathNotFound},
      {"loop.txt", "loop.txt", "", false, FileFailure::kOtherFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosixFileSystem files;
    const auto located = files.locate(c.name);
    EXPECT_EQ(located.failure, c.failure);
    EXPECT_EQ(located.path, c.path);
    if (c.failure) {
      EXPECT_EQ(files.failure_cause().failure, c.failure);
      EXPECT_EQ(files.failure_cause().path, c.path);
      continue;
    }
    EXPECT_EQ(located.target, c.target);
    EXPECT_EQ(located.exists, c.exists);
  }
}

TEST_F(PosixPrimitivesTest, StatusByPathAndByHandleTellsTheFile) {
  write_file("secunda.txt", "twelve bytes", 0640);
  ASSERT_EQ(::link("secunda.txt", "second.txt"), 0);
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  PosixFileSystem files;
  const auto opened = files.open("secunda.txt", {});
  ASSERT_FALSE(opened.failure);
  struct Case {
    const char* what;
    std::string path;
    platform::FileSystem::Looked looked;
  };
  // The looks are taken while the table is built and compared with stat later, so nothing may
  // touch these files in between.
  const Case cases[] = {
      {"by path", "secunda.txt", files.status("secunda.txt")},
      {"by handle", "secunda.txt", files.status(opened.handle)},
      {"a directory", "folder", files.status("folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat expected {};
    ASSERT_EQ(::stat(c.path.c_str(), &expected), 0);
    ASSERT_FALSE(c.looked.failure);
    const auto& status = c.looked.status;
    EXPECT_EQ(status.regular, S_ISREG(expected.st_mode));
    EXPECT_EQ(status.device, expected.st_dev);
    EXPECT_EQ(status.inode, expected.st_ino);
    EXPECT_EQ(status.length, static_cast<std::uint64_t>(expected.st_size));
    EXPECT_EQ(status.links, expected.st_nlink);
    EXPECT_EQ(status.owner, expected.st_uid);
    EXPECT_EQ(status.group, expected.st_gid);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100640
    // becomes 0640.
    EXPECT_EQ(status.mode, expected.st_mode & 07777);
    // Times are whole nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    EXPECT_EQ(status.modified,
              expected.st_mtim.tv_sec * 1'000'000'000LL + expected.st_mtim.tv_nsec);
    EXPECT_EQ(status.changed, expected.st_ctim.tv_sec * 1'000'000'000LL + expected.st_ctim.tv_nsec);
  }
  const auto& file = cases[0].looked.status;
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(file.length, 12u);
  EXPECT_EQ(file.links, 2u);
  EXPECT_EQ(file.mode, 0640u);
  EXPECT_FALSE(cases[2].looked.status.regular);
  EXPECT_EQ(files.status("missing.txt").failure, FileFailure::kFileNotFound);
  EXPECT_EQ(files.failure_cause().path, "missing.txt");
  EXPECT_FALSE(files.close(opened.handle));
}

TEST_F(PosixPrimitivesTest, TemporariesAreNewFilesBesideTheTargetUnderNamesOfTheirOwn) {
  ASSERT_EQ(::mkdir("logs", 0755), 0);
  PosixFileSystem files;
  const auto first = files.create_temporary("logs/secunda.txt", 0600);
  const auto second = files.create_temporary("logs/secunda.txt", 0600);
  ASSERT_FALSE(first.failure);
  ASSERT_FALSE(second.failure);
  EXPECT_NE(first.path, second.path);
  for (const auto* made : {&first, &second}) {
    SCOPED_TRACE(made->path);
    EXPECT_TRUE(made->path.starts_with("logs/.secunda.txt."));
    // substr(5) cuts off "logs/", as is_temporary_of takes the bare file name first and the target
    // with its directory second.
    EXPECT_TRUE(detail::is_temporary_of(made->path.substr(5), "logs/secunda.txt"));
    const auto looked = files.status(made->handle);
    EXPECT_EQ(looked.status.mode, 0600u);
    EXPECT_EQ(looked.status.length, 0u);
    EXPECT_FALSE(files.close(made->handle));
  }
  // With no directory to hold the temporary, the failure is charged to the directory, by its full
  // path, though the target was given as a relative one.
  const auto nowhere = files.create_temporary("missing/secunda.txt", 0600);
  EXPECT_EQ(nowhere.failure, FileFailure::kPathNotFound);
  EXPECT_EQ(nowhere.handle, -1);
  EXPECT_EQ(files.failure_cause().subject, Subject::kDirectory);
  EXPECT_EQ(files.failure_cause().path, directory_ + "/missing");
}

TEST_F(PosixPrimitivesTest, AFailedOpenIsTheDirectorysWhereTheFileWasToBeMade) {
  using How = platform::FileSystem::How;
  using Access = platform::FileSystem::Access;
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  struct Case {
    const char* path;
    How how;
    FileFailure failure;
    Subject subject;
  };
  // Only the first row lacks a directory to make the file in, so only there is the subject the
  // directory. An absent file that was not to be created, or a directory standing under the name,
  // is the file's own failure, even with create set.
  const Case cases[] = {
      {"missing/secunda.txt",
       {.access = Access::kWrite, .create = true, .append = true},
       FileFailure::kPathNotFound,
       Subject::kDirectory},
      {"absent.txt",
       {.access = Access::kRead, .create = false, .append = false},
       FileFailure::kFileNotFound,
       Subject::kFile},
      {"folder",
       {.access = Access::kWrite, .create = true, .append = false},
       FileFailure::kNotAFile,
       Subject::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PosixFileSystem files;
    const auto opened = files.open(c.path, c.how);
    EXPECT_EQ(opened.failure, c.failure);
    EXPECT_EQ(opened.handle, -1);
    EXPECT_EQ(files.failure_cause().failure, c.failure);
    EXPECT_EQ(files.failure_cause().subject, c.subject);
  }
}

// A file someone else put under the log's name is locked for the run when it is opened for
// writing, unless another process holds it.
TEST_F(PosixPrimitivesTest, AnOpenForWritingLocksAFilePutUnderTheLogsName) {
  using Access = platform::FileSystem::Access;
  struct Case {
    const char* what;
    Access access;
    bool held_elsewhere;
    std::optional<FileFailure> failure;
  };
  const Case cases[] = {
      {"for appending", Access::kWrite, false, std::nullopt},
      {"for appending, held elsewhere", Access::kWrite, true, FileFailure::kLocked},
      {"for reading, held elsewhere", Access::kRead, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("secunda.txt", "old\r\n");
    PosixFileSystem files;
    // This locks the file now under the name. The rename below puts a different inode there, so
    // the lock stays with the old file and the new one starts unlocked.
    ASSERT_FALSE(files.lock("secunda.txt"));
    write_file("edited.txt", "edited\r\n");
    ASSERT_EQ(::rename("edited.txt", "secunda.txt"), 0);
    const int other = ::open("secunda.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (c.held_elsewhere) {
      ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    }
    const auto opened =
        files.open("secunda.txt", {.access = c.access, .create = false, .append = true});
    EXPECT_EQ(opened.failure, c.failure);
    if (c.failure) {
      // The lock is held through a descriptor of this same process, so the holder named is this
      // process.
      EXPECT_EQ(files.failure_cause().holder, ::getpid());
    } else {
      // Closed before the lock is probed, so a lock still found belongs to the run and not to this
      // handle.
      EXPECT_FALSE(files.close(opened.handle));
    }
    ::close(other);
    // Locked for the run where the open took it, free where it did not.
    EXPECT_EQ(locked_elsewhere("secunda.txt"), !c.failure && c.access != Access::kRead);
  }
}

// A handle this file system did not give is another part's descriptor: it is never used.
TEST_F(PosixPrimitivesTest, AHandleNotGivenIsNeverPassedToTheSystem) {
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(::pipe(pipe_ends.data()), 0);
  PosixFileSystem files;
  EXPECT_EQ(files.write(pipe_ends[1], "x").failure, FileFailure::kOtherFileSystemError);
  EXPECT_EQ(files.close(pipe_ends[1]), FileFailure::kOtherFileSystemError);
  EXPECT_NE(::fcntl(pipe_ends[1], F_GETFD), -1) << "the descriptor was closed";
  // The write end must go before the read: with a writer left, reading an empty pipe would block,
  // while without one it returns 0 for the end. Had the x got through, it would return 1.
  ASSERT_EQ(::close(pipe_ends[1]), 0);
  char got = 0;
  EXPECT_EQ(::read(pipe_ends[0], &got, 1), 0) << "bytes reached the pipe";
  ::close(pipe_ends[0]);
}

TEST_F(PosixPrimitivesTest, RenameOnlyIfFreeLeavesATakenNameAsItIs) {
  struct Case {
    const char* what;
    bool taken;
    Over over;
    bool name_taken;
    const char* log_after;
  };
  const Case cases[] = {
      {"over a taken name", true, Over::kReplace, false, "new"},
      {"only if free, taken", true, Over::kOnlyIfFree, true, "old"},
      {"only if free, free", false, Over::kOnlyIfFree, false, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.taken) write_file("secunda.txt", "old");
    PosixFileSystem files;
    const std::string temporary = temporary_with(files, "secunda.txt", "new");
    const auto renamed = files.rename(temporary, "secunda.txt", c.over);
    EXPECT_EQ(renamed.name_taken, c.name_taken);
    EXPECT_FALSE(renamed.refused);
    // A taken name comes back as a failure with name_taken set, while refused stays false: that
    // flag is for a denial such as the sticky directory's.
    EXPECT_EQ(renamed.failure.has_value(), c.name_taken);
    EXPECT_EQ(read_file("secunda.txt"), c.log_after);
    // A refused rename leaves the temporary for the caller to remove.
    EXPECT_EQ(::access(temporary.c_str(), F_OK) == 0, c.name_taken);
    if (c.name_taken) {
      EXPECT_FALSE(files.remove(temporary));
    }
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
}

// The file under the log's name is locked at every moment: the file renamed in is locked
// before it takes the name, and the lock on the file it replaced is let go.
TEST_F(PosixPrimitivesTest, RenameOverTheRunsLogCarriesTheLockToTheNewFile) {
  struct Case {
    const char* what;
    bool log_exists;
    Over over;
  };
  const Case cases[] = {
      {"a rewrite of the log", true, Over::kReplace},
      {"the log made", false, Over::kOnlyIfFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.log_exists) write_file("secunda.txt", "old\r\n");
    // Keeps the replaced file reachable after its name is gone. Where the log does not exist yet
    // this is -1, and the check at the end of the row is skipped.
    const int old_log = ::open("secunda.txt", O_RDONLY | O_CLOEXEC);
    PosixFileSystem files;
    ASSERT_FALSE(files.lock("SECUNDA.TXT"));
    EXPECT_EQ(locked_elsewhere("secunda.txt"), c.log_exists);
    // The first rename as the case has it, then a rewrite of the log it made.
    struct Round {
      const char* bytes;
      Over over;
    };
    // The second round starts from a file that came in by rename, so it shows that the lock is
    // carried on again, not just from the file first locked.
    for (const Round round : {Round{"first\r\n", c.over}, Round{"second\r\n", Over::kReplace}}) {
      const char* const bytes = round.bytes;
      const std::string temporary = temporary_with(files, "secunda.txt", bytes);
      EXPECT_FALSE(files.rename(temporary, "secunda.txt", round.over).failure);
      EXPECT_EQ(read_file("secunda.txt"), bytes);
      EXPECT_TRUE(locked_elsewhere("secunda.txt"));
      PosixFileSystem second;
      EXPECT_EQ(second.lock("secunda.txt"), FileFailure::kLocked);
    }
    if (old_log >= 0) {
      // This descriptor never held a lock, so getting one now shows that the run has let go of the
      // old inode.
      EXPECT_EQ(::flock(old_log, LOCK_EX | LOCK_NB), 0) << "the replaced file is still locked";
      ::close(old_log);
    }
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
}

// A file to be renamed over the log that another process holds locked is not renamed.
TEST_F(PosixPrimitivesTest, RenameOverTheRunsLogOfAFileLockedElsewhereFails) {
  write_file("secunda.txt", "old\r\n");
  PosixFileSystem files;
  ASSERT_FALSE(files.lock("secunda.txt"));
  const std::string temporary = temporary_with(files, "secunda.txt", "new\r\n");
  // A separate descriptor takes the lock on the temporary before the rename, so the run cannot
  // lock the new file and has to leave both files alone.
  const int other = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const auto renamed = files.rename(temporary, "secunda.txt", Over::kReplace);
  EXPECT_EQ(renamed.failure, FileFailure::kLocked);
  EXPECT_EQ(files.failure_cause().path, "secunda.txt");
  EXPECT_EQ(read_file("secunda.txt"), "old\r\n");
  EXPECT_EQ(read_file(temporary), "new\r\n");
  ::close(other);
}

// A sticky directory lets only a file's owner rename over it, though anyone may write it.
TEST_F(PosixPrimitivesTest, AStickyDirectoryRefusesARenameOverAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  ASSERT_EQ(::chmod(".", 01777), 0);
  write_file("secunda.txt", "root's\r\n", 0666);
  ASSERT_EQ(::mkdir("own", 0777), 0);
  write_file("own/secunda.txt", "nobody's\r\n", 0666);
  ASSERT_EQ(::chown("own/secunda.txt", kNobody, kNobody), 0);
  // The checks run in a child, where gtest's failures would not reach this process, so each step
  // returns its own number; 0 means that all held.
  const int result = support::run_in_child_as_nobody([] {
    PosixFileSystem files;
    // The second argument is the owner of the file to be replaced: root's file in the sticky
    // directory may not be, the child's own file may.
    if (files.may_replace("secunda.txt", 0)) return 1;
    if (!files.may_replace("own/secunda.txt", kNobody)) return 3;
    const auto made = files.create_temporary("secunda.txt", 0644);
    if (made.failure || files.close(made.handle)) return 4;
    const auto renamed = files.rename(made.path, "secunda.txt", Over::kReplace);
    if (!renamed.refused || renamed.failure != FileFailure::kAccessDenied) return 5;
    if (renamed.name_taken) return 6;
    // The child's user owns the temporary, so the sticky bit does not stop its removal.
    if (files.remove(made.path)) return 7;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file("secunda.txt"), "root's\r\n");
}

}  // namespace
}  // namespace posix
