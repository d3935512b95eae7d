// Tests of the file system of the operating system, in a fresh temporary directory.
#include "posix/posix_file_system.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "posix/temporaries.hpp"
#include "support/real_file_store.hpp"
#include "support/scratch_directory.hpp"

namespace posix {
namespace {

using support::RealFileStore;

using platform::FileFailure;
using OpenMode = files::FileStore::OpenMode;
namespace fs = std::filesystem;

// Runs the store against real files and checks what ends up on disk. The helpers at the top
// arrange and inspect files with plain streams and system calls, while read_through and replace go
// through the store, so the two sides check each other. Each test works with relative paths in a
// scratch directory of its own, which must be the current one, and with the fixture's files_ or
// stores it makes itself. Checks that need lower limits or an unprivileged user run in a child,
// whose exit code is 0 or the number of the check that failed.
constexpr uid_t kNobody = 65534;

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  {
    // The block closes the stream, so the bytes are on their way to the file before the mode
    // changes and before anyone reads it. Truncating keeps the inode of a file that exists and
    // writes through a symbolic link.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Set explicitly because creation is subject to the umask: 0666 under a mask of 022 would come
  // out as 0644.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, an empty one an empty string, so a test can tell
  // them apart.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `directory`, sorted.
std::vector<std::string> entries(const std::string& directory = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator gives names in no fixed order; sorting by bytes puts upper case before lower
  // case, which the expected lists follow.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissions(const std::string& path) {
  struct stat status {};
  // stat follows links, so these are the target's bits. EXPECT is used because ASSERT can return
  // only from void functions.
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Drops the file type and keeps the permission and special bits: 0100640 becomes 0640.
  return status.st_mode & 07777;
}

// The number tells the two ways of replacing apart: a rewrite in place keeps it, a new file
// renamed over the old one changes it.
ino_t inode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// Reads the whole file through the file system under test.
std::optional<std::string> read_through(RealFileStore& files, std::string_view name) {
  const auto opened = files.open(name, OpenMode::kRead);
  if (opened.failure) return std::nullopt;
  std::string bytes;
  // Kept small so that a file of more than 128 bytes takes several reads.
  std::array<char, 128> block{};
  for (;;) {
    const auto got = files.read(opened.handle, block);
    // Zero bytes marks the end. A failed read stops the loop too, and the caller gets the bytes
    // read so far.
    if (got.failure || got.bytes == 0) break;
    bytes.append(block.data(), got.bytes);
  }
  EXPECT_FALSE(files.close(opened.handle).has_value());
  return bytes;
}

// Opens `name` for replacing, writes `bytes` and closes it; the failure of the first step that
// fails, if any.
std::optional<FileFailure> replace(RealFileStore& files, std::string_view name,
                                   std::string_view bytes) {
  const auto opened = files.open(name, OpenMode::kReplace);
  if (opened.failure) return opened.failure;
  const auto written = files.write(opened.handle, bytes);
  if (written.failure) {
    // Gives the handle up without putting the partial content in the log's place.
    files.abandon(opened.handle);
    return written.failure;
  }
  // A replace takes effect at the close, so a failure there is a failure of the whole replace.
  return files.close(opened.handle);
}

// Runs `body` in a child process, to change limits or signal handling that the test runner
// must keep; the result as for support::where_permissions_bind.
int run_in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // 200 and 201 stand for a failed fork and a child ended by a signal, well above the small check
  // numbers the bodies return.
  if (child < 0) return 200;
  // _exit skips the exit handlers and stream buffers copied from the test runner, which would
  // otherwise run or be flushed twice. Only the low 8 bits reach the parent, so bodies must return
  // 0 to 255.
  if (child == 0) ::_exit(body());
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only then is it tried again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

class PosixFileSystemTest : public support::ScratchDirectoryTest {
 protected:
  // Makes the temporary directory writable by the unprivileged child.
  void give_directory_to_child() {
    // Only root can give a directory away, and only then is the child a different user from the
    // one running the tests.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(directory_.c_str(), kNobody, kNobody), 0);
    }
  }

  // Lives for one test. Tests that need a second writer, or need the store to end midway, make
  // their own.
  RealFileStore files_;
};

TEST(FailureForErrno, Kinds) {
  struct Case {
    int error_code;
    FileFailure failure;
  };
  // Full disk, exceeded quota and a file past its size limit all count as kDiskFull; the
  // size-limit tests below rely on the last. Codes without a kind of their own, such as ELOOP and
  // 0, give kOtherFileSystemError.
  const Case cases[] = {
      {EACCES, FileFailure::kAccessDenied},     {EPERM, FileFailure::kAccessDenied},
      {EROFS, FileFailure::kWriteProtected},    {ENOSPC, FileFailure::kDiskFull},
      {EDQUOT, FileFailure::kDiskFull},         {EFBIG, FileFailure::kDiskFull},
      {ENOENT, FileFailure::kFileNotFound},     {ENOTDIR, FileFailure::kPathNotFound},
      {EMFILE, FileFailure::kTooManyOpenFiles}, {ENFILE, FileFailure::kTooManyOpenFiles},
      {ENOMEM, FileFailure::kNotEnoughMemory},  {EIO, FileFailure::kDataError},
      {EXDEV, FileFailure::kNotSameDevice},     {EISDIR, FileFailure::kNotAFile},
      {ENXIO, FileFailure::kNotAFile},          {ELOOP, FileFailure::kOtherFileSystemError},
      {0, FileFailure::kOtherFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_code);
    EXPECT_EQ(failure_for_errno(c.error_code), c.failure);
  }
}

TEST_F(PosixFileSystemTest, NamesMatchWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string found;
  };
  // With several matches the first in byte order is expected: sEcunda.txt beats secunda.txt
  // because 'E' (0x45) sorts before 'e' (0x65). The exact upper-case name wins in the same way.
  const Case cases[] = {
      {{"secunda.txt"}, "SECUNDA.TXT", "secunda.txt"},
      {{"Secunda.txt"}, "SECUNDA.TXT", "Secunda.txt"},
      {{"SECUNDA.TXT"}, "SECUNDA.TXT", "SECUNDA.TXT"},
      {{"secunda.txt", "SECUNDA.TXT", "Secunda.txt"}, "SECUNDA.TXT", "SECUNDA.TXT"},
      {{"secunda.txt", "Secunda.txt"}, "SECUNDA.TXT", "Secunda.txt"},
      {{"secunda.txt", "sEcunda.txt"}, "SECUNDA.TXT", "sEcunda.txt"},
  };
  // One file system for all the cases, a few milliseconds apart: the name it remembers from the
  // last case must give way to the directory's new entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    // entries() returns a finished list, so removing files does not disturb a directory walk in
    // progress.
    for (const std::string& name : entries()) ASSERT_EQ(::unlink(name.c_str()), 0);
    // The content is the file's own name, which makes the read below show which of the candidates
    // was picked.
    for (const std::string& name : c.existing) write_file(name, name);
    EXPECT_EQ(read_through(files_, c.name), c.found);

    // Appending and replacing keep the file under its own name.
    const auto opened = files_.open(c.name, OpenMode::kAppend);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files_.write(opened.handle, "+").failure);
    ASSERT_FALSE(files_.close(opened.handle));
    EXPECT_EQ(read_file(c.found), c.found + "+");
    ASSERT_FALSE(replace(files_, c.name, "new"));
    EXPECT_EQ(read_file(c.found), "new");
    // The set of names must be unchanged after the append and the replace: no lower-case twin
    // made, no other candidate removed.
    std::vector<std::string> names = c.existing;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries(), names);
  }
}

TEST_F(PosixFileSystemTest, MissingFilesAreMadeInLowerCase) {
  // Pins the mask for the whole process so that the mode of a newly made file is predictable; it
  // is put back after the loop.
  const mode_t old_mask = ::umask(022);
  // Reading is left out, since it never makes a file: a missing one is kFileNotFound there.
  for (const OpenMode mode : {OpenMode::kAppend, OpenMode::kReplace}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto opened = files_.open("SECUNDA.TXT", mode);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files_.write(opened.handle, "ab").failure);
    ASSERT_FALSE(files_.close(opened.handle));
    EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
    EXPECT_EQ(read_file("secunda.txt"), "ab");
    EXPECT_EQ(permissions("secunda.txt"), 0644u);
    // The next mode must start from a missing file again.
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
  ::umask(old_mask);
}

TEST_F(PosixFileSystemTest, DirectoriesMatchWithoutRegardToCase) {
  ASSERT_EQ(::mkdir("Logs", 0755), 0);
  write_file("Logs/Data.TXT", "data");
  EXPECT_EQ(read_through(files_, "LOGS/DATA.TXT"), "data");
  const auto opened = files_.open("LOGS/NEW.TXT", OpenMode::kAppend);
  ASSERT_FALSE(opened.failure);
  ASSERT_FALSE(files_.close(opened.handle));
  // The new file lands in the existing Logs, not in a second directory named in another case. The
  // extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(entries("Logs"), (std::vector<std::string>{"Data.TXT", "new.txt"}));
  const std::string absolute = directory_ + "/LOGS/DATA.TXT";
  EXPECT_EQ(read_through(files_, absolute), "data");
}

TEST_F(PosixFileSystemTest, MissingFileOrDirectory) {
  write_file("plain.txt", "x");
  struct Case {
    const char* name;
    OpenMode mode;
    FileFailure failure;
  };
  // The failure depends on which part of the name is missing. The last part gives kFileNotFound;
  // an earlier part that is absent, or is a plain file like plain.txt, gives kPathNotFound in
  // reading and replacing alike.
  const Case cases[] = {
      {"MISSING.TXT", OpenMode::kRead, FileFailure::kFileNotFound},
      {"NODIR/SECUNDA.TXT", OpenMode::kRead, FileFailure::kPathNotFound},
      {"NODIR/SECUNDA.TXT", OpenMode::kAppend, FileFailure::kPathNotFound},
      {"NODIR/SECUNDA.TXT", OpenMode::kReplace, FileFailure::kPathNotFound},
      {"PLAIN.TXT/SECUNDA.TXT", OpenMode::kRead, FileFailure::kPathNotFound},
      {"PLAIN.TXT/SECUNDA.TXT", OpenMode::kReplace, FileFailure::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files_.open(c.name, c.mode).failure, c.failure);
  }
  // A refused open must not leave a file or a directory behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"plain.txt"});
}

TEST_F(PosixFileSystemTest, ReplaceTakesTheOldPlaceAtClose) {
  // 0666 matters most here: a usual mask of 022 would cut a new file to 0644, so the old bits have
  // to be set on it explicitly.
  for (const mode_t mode : {0640u, 0600u, 0604u, 0666u}) {
    SCOPED_TRACE(mode);
    write_file("secunda.txt", "old", mode);
    const ino_t old_inode = inode("secunda.txt");
    const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    // The new content is longer than "old", which rules out the rewrite in place and makes the new
    // inode below certain.
    ASSERT_FALSE(files_.write(opened.handle, "new content").failure);
    EXPECT_EQ(read_file("secunda.txt"), "old");  // untouched until the close
    ASSERT_FALSE(files_.close(opened.handle));
    EXPECT_EQ(read_file("secunda.txt"), "new content");
    EXPECT_EQ(permissions("secunda.txt"), mode);
    EXPECT_NE(inode("secunda.txt"), old_inode);  // a new file renamed into place
    EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
  }
}

TEST_F(PosixFileSystemTest, ReplaceWritesGatheredBytesWhole) {
  // Far more bytes than one gathered write: they arrive whole and in order.
  std::string expected;
  const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(opened.failure);
  // Adds up to 888,890 bytes over 100,000 writes; a lost, repeated or reordered piece would show
  // in the comparison.
  for (int i = 0; i < 100'000; ++i) {
    const std::string line = "\"" + std::to_string(i) + "\"\r\n";
    expected += line;
    ASSERT_FALSE(files_.write(opened.handle, line).failure);
  }
  ASSERT_FALSE(files_.close(opened.handle));
  EXPECT_EQ(read_file("secunda.txt"), expected);
}

TEST_F(PosixFileSystemTest, CutBackShortensOrRemovesTheFile) {
  write_file("Secunda.txt", "old");
  const auto opened = files_.open("SECUNDA.TXT", OpenMode::kAppend);
  ASSERT_FALSE(files_.write(opened.handle, "header").failure);
  ASSERT_FALSE(files_.close(opened.handle));
  // The log holds "oldheader", 9 bytes; the length to keep is 3, so only what the append added
  // goes.
  EXPECT_FALSE(files_.cut_back("SECUNDA.TXT", 3u));
  EXPECT_EQ(read_file("Secunda.txt"), "old");
  EXPECT_FALSE(files_.cut_back("SECUNDA.TXT", std::nullopt));  // removed
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(PosixFileSystemTest, ReplaceKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  write_file("secunda.txt", "old", 0640);
  // The test runs as root, so a file that merely took its writer's owner would show up as root's.
  ASSERT_EQ(::chown("secunda.txt", kNobody, kNobody), 0);
  ASSERT_FALSE(replace(files_, "SECUNDA.TXT", "new"));
  struct stat status {};
  ASSERT_EQ(::stat("secunda.txt", &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file("secunda.txt"), "new");
}

TEST_F(PosixFileSystemTest, AbandonedReplaceLeavesTheOldFile) {
  write_file("secunda.txt", "old");
  const auto opened = files_.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(opened.failure);
  ASSERT_FALSE(files_.write(opened.handle, "half").failure);
  // After this the handle is finished with: no close follows, and no temporary may remain.
  files_.abandon(opened.handle);
  EXPECT_EQ(read_file("secunda.txt"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

TEST_F(PosixFileSystemTest, FilesStillOpenAreDroppedWithTheFileSystem) {
  write_file("secunda.txt", "old");
  {
    // Destroyed at the end of the block with the replace unfinished, to show that a missing close
    // never publishes half a log.
    RealFileStore files;
    const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    ASSERT_FALSE(files.write(opened.handle, "half").failure);
  }
  EXPECT_EQ(read_file("secunda.txt"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

TEST_F(PosixFileSystemTest, ReplaceThroughASymbolicLink) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  write_file("data/real.txt", "old", 0640);
  ASSERT_EQ(::symlink("data/real.txt", "secunda.txt"), 0);
  ASSERT_FALSE(replace(files_, "SECUNDA.TXT", "new"));
  struct stat status {};
  // lstat is needed to see the link; stat would report the regular file behind it even if the link
  // were intact.
  ASSERT_EQ(::lstat("secunda.txt", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(fs::read_symlink("secunda.txt"), "data/real.txt");
  EXPECT_EQ(read_file("data/real.txt"), "new");
  EXPECT_EQ(permissions("data/real.txt"), 0640u);
  // Checks the target's own directory for leftovers, as well as the one holding the link.
  EXPECT_EQ(entries("data"), std::vector<std::string>{"real.txt"});
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "secunda.txt"}));
}

TEST_F(PosixFileSystemTest, TemporariesAreNeverSharedAndStaleOnesGoWithTheLock) {
  // Whatever stands under a temporary's name of earlier versions is never written through.
  write_file("secunda.txt", "old");
  write_file("victim.txt", "victim");
  // A store that opened this fixed name for writing would follow the link and overwrite
  // victim.txt.
  ASSERT_EQ(::symlink("victim.txt", ".secunda.txt.new"), 0);
  ASSERT_FALSE(replace(files_, "SECUNDA.TXT", "new content"));
  EXPECT_EQ(read_file("secunda.txt"), "new content");
  EXPECT_EQ(read_file("victim.txt"), "victim");

  // Two writers of one log at once each have a temporary of their own: neither removes or
  // writes into the other's, and both take the log's place whole.
  RealFileStore other;
  const auto first = files_.open("SECUNDA.TXT", OpenMode::kReplace);
  const auto second = other.open("SECUNDA.TXT", OpenMode::kReplace);
  ASSERT_FALSE(first.failure);
  ASSERT_FALSE(second.failure);
  ASSERT_FALSE(files_.write(first.handle, std::string(1000, 'a')).failure);
  ASSERT_FALSE(other.write(second.handle, std::string(2000, 'b')).failure);
  // The second writer closes first and its 2000 bytes appear; the first writer's close then puts
  // its 1000 bytes there. The last close wins, whatever the order of opening.
  ASSERT_FALSE(other.close(second.handle));
  EXPECT_EQ(read_file("secunda.txt"), std::string(2000, 'b'));
  ASSERT_FALSE(files_.close(first.handle));
  EXPECT_EQ(read_file("secunda.txt"), std::string(1000, 'a'));

  // Temporaries stopped runs left go when the lock is taken: names of the program's own form
  // whose check value is right, of any process. A user's files of names alike stay, and so does
  // a right name on anything but a file of one link.
  const std::vector<std::string> left = {detail::temporary_name("secunda.txt", 1234, 0x0badf00d),
                                         detail::temporary_name("secunda.txt", 7, 0)};
  std::string wrong_check = detail::temporary_name("secunda.txt", 1234, 0x0badf00d);
  // Alters one character, the fifth from the end, and makes sure it really differs: '0' becomes
  // '1', anything else becomes '0'.
  wrong_check[wrong_check.size() - 5] = wrong_check[wrong_check.size() - 5] == '0' ? '1' : '0';
  // A valid temporary name, but it will be a second hard link to victim.txt, so its link count is
  // 2 and it must stay.
  const std::string linked = detail::temporary_name("secunda.txt", 99, 1);
  // Near misses: names without a check value or with a wrong one, another log's temporary, a
  // longer ending, and a lock file that exists without being held.
  const std::vector<std::string> kept = {".secunda.txt.lock",
                                         ".secunda.txt.new",
                                         ".secunda.txt.1234-0badf00d.new",
                                         wrong_check,
                                         detail::temporary_name("other.txt", 1234, 0x0badf00d),
                                         ".secunda.txt.newer",
                                         "victim.txt"};
  // The link has to go first, or writing "kept" under this name would go through it into
  // victim.txt.
  ASSERT_EQ(::unlink(".secunda.txt.new"), 0);
  for (const std::string& name : left) write_file(name, "left");
  for (const std::string& name : kept) write_file(name, "kept");
  ASSERT_EQ(::link("victim.txt", linked.c_str()), 0);
  // False means no failure: the lock file left on disk does not itself stop the lock from being
  // taken.
  EXPECT_FALSE(files_.lock("SECUNDA.TXT"));
  // The names in left are missing from this list on purpose: they are the only ones the lock may
  // remove.
  std::vector<std::string> expected = kept;
  expected.push_back("secunda.txt");
  expected.push_back(linked);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(read_file(".secunda.txt.new"), "kept");
}

TEST_F(PosixFileSystemTest, TheLockKeepsTheLogThroughItsReplacementsUntilItsHolderEnds) {
  write_file("secunda.txt", "old");
  {
    // The inner block bounds the holder's life, and so the life of its locks.
    RealFileStore holder;
    ASSERT_FALSE(holder.lock("SECUNDA.TXT"));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // A new store each round, asking before the first replace and after each of the first two.
      RealFileStore second;
      EXPECT_EQ(second.lock("SECUNDA.TXT"), FileFailure::kLocked);
      EXPECT_EQ(second.lock("secunda.txt"), FileFailure::kLocked);  // any case of the name
      // The log is replaced by a new file: the lock stays with the log's name.
      ASSERT_FALSE(replace(holder, "SECUNDA.TXT", "replaced " + std::to_string(i)));
    }
    // A lock taken where the log is missing holds for the log made later.
    ASSERT_EQ(::mkdir("fresh", 0755), 0);
    // The directory exists but the log does not, so the lock cannot depend on the log file itself.
    ASSERT_FALSE(holder.lock("FRESH/SECUNDA.TXT"));
    ASSERT_FALSE(replace(holder, "FRESH/SECUNDA.TXT", "made"));
    RealFileStore second;
    // The same holder now has two locks at once, and the refusal comes back as a failure instead
    // of a wait.
    EXPECT_EQ(second.lock("FRESH/SECUNDA.TXT"), FileFailure::kLocked);
  }
  // Dropped with its holder (the system drops it as well when a process dies).
  RealFileStore later;
  EXPECT_FALSE(later.lock("SECUNDA.TXT"));
  // The loop's last round had i at 2, and neither the refused locks nor the holder's end changed
  // the log.
  EXPECT_EQ(read_file("secunda.txt"), "replaced 2");
}

TEST_F(PosixFileSystemTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  ASSERT_EQ(::mkdir("directory", 0755), 0);
  // The socket becomes a file system entry only when it is bound to a path below.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", directory_.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* link_to;
  };
  // Each target is something other than a regular file. Opening a FIFO can block until the other
  // end appears, and /dev/zero and /dev/urandom never reach an end, so the kind must be known
  // before anything is read.
  const Case cases[] = {{"fifo"},      {"directory"},    {"socket"},   {"/dev/zero"},
                        {"/dev/full"}, {"/dev/urandom"}, {"/dev/null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_to);
    ASSERT_EQ(::symlink(c.link_to, "secunda.txt"), 0);
    for (const OpenMode mode : {OpenMode::kRead, OpenMode::kAppend, OpenMode::kReplace}) {
      SCOPED_TRACE(static_cast<int>(mode));
      // A steady clock does not jump when the system time is set, so the 100 ms bound measures
      // only the open.
      const auto started = std::chrono::steady_clock::now();
      const auto opened = files_.open("SECUNDA.TXT", mode);
      EXPECT_EQ(opened.failure, FileFailure::kNotAFile);
      // Reached only when the check above has failed; the handle is given back so that the
      // remaining modes and cases still run.
      if (!opened.failure) files_.abandon(opened.handle);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    }
    // Nor is a lock made beside it (beside a device, that would be in /dev).
    EXPECT_FALSE(files_.lock("SECUNDA.TXT"));
    // Removes the link alone; the target stays for the final listing.
    ASSERT_EQ(::unlink("secunda.txt"), 0);
  }
  ::close(sock);
  // A lock placed beside the link's target would have these names, for example /dev/.zero.lock for
  // /dev/zero.
  for (const char* lock : {"/dev/.zero.lock", "/dev/.full.lock", "/dev/.urandom.lock"})
    EXPECT_FALSE(fs::exists(lock)) << lock;
  // Closing a bound socket leaves its entry on disk, so it is still expected here.
  const std::vector<std::string> expected = {"directory", "fifo", "socket"};
  EXPECT_EQ(entries(), expected);  // nothing made, nothing removed
}

TEST_F(PosixFileSystemTest, ALinkIntoAMissingDirectoryIsAPathNotFound) {
  // The target is taken relative to the link's directory, where nothing called gone exists.
  ASSERT_EQ(::symlink("gone/secunda.txt", "secunda.txt"), 0);
  // Appending and replacing would have to make the target and find no directory for it. Reading
  // makes nothing, so for it the file is simply not found.
  EXPECT_EQ(files_.open("SECUNDA.TXT", OpenMode::kAppend).failure, FileFailure::kPathNotFound);
  EXPECT_EQ(files_.open("SECUNDA.TXT", OpenMode::kReplace).failure, FileFailure::kPathNotFound);
  EXPECT_EQ(files_.open("SECUNDA.TXT", OpenMode::kRead).failure, FileFailure::kFileNotFound);
}

TEST_F(PosixFileSystemTest, AChangeInsideOneBlockIsWrittenOverTheOldBytes) {
  // Same length and all changes inside one 512-byte block: written over the old file (same
  // inode). Anything else: a new file renamed into place. The bytes compared are those on the
  // disk, so a file changed by someone else since the last replace still comes out right.
  const std::string old_bytes = std::string(1500, 'o');
  // Builds a copy of the old bytes with 'n' at the given positions; the length stays 1500.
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
  // Blocks start at multiples of 512: 512 to 1023 is one block, and 1024 to 1499 is the short last
  // one. Bytes 511 and 512 are neighbours but lie in blocks 0 and 1, so they need a new file, as
  // do 3 and 1400 in blocks 0 and 2.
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
    // Read anew for each case, because an earlier case may have put a new file under the name.
    const ino_t old_inode = inode("secunda.txt");
    ASSERT_FALSE(replace(files_, "SECUNDA.TXT", c.new_bytes));
    // Compared as a condition so that a failure does not print two strings of 1500 bytes.
    EXPECT_TRUE(read_file("secunda.txt") == c.new_bytes);
    // Compares two truth values, so a new file where a rewrite was due fails just as the reverse
    // does.
    EXPECT_EQ(inode("secunda.txt") == old_inode, c.over_old);
    EXPECT_EQ(permissions("secunda.txt"), 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
  }
}

TEST_F(PosixFileSystemTest, AWriteOnlyLogIsReplacedWithItsBits) {
  // Its bytes cannot be compared, so even a one-byte change makes a new file.
  give_directory_to_child();
  write_file("secunda.txt", "old", 0200);
  // Run as root, the child is another user; it must own the file for mode 0200 to let it write.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("secunda.txt", kNobody, kNobody), 0);
  }
  const ino_t old_inode = inode("secunda.txt");
  const int failed_check = support::where_permissions_bind([] {
    RealFileStore files;
    // Turns the optional failure into an exit code, the only thing that comes back from the child.
    return replace(files, "SECUNDA.TXT", "olD") ? 1 : 0;
  });
  EXPECT_EQ(failed_check, 0);
  EXPECT_NE(inode("secunda.txt"), old_inode);
  EXPECT_EQ(permissions("secunda.txt"), 0200u);
  ASSERT_EQ(::chmod("secunda.txt", 0600), 0);  // to read it back without root
  EXPECT_EQ(read_file("secunda.txt"), "olD");
}

TEST_F(PosixFileSystemTest, ReadOnlyLogIsDeniedAndUntouched) {
  give_directory_to_child();
  // Readable by everyone and writable by no one, so the same bits hold whoever owns the file.
  write_file("secunda.txt", "old", 0444);
  const int failed_check = support::where_permissions_bind([] {
    RealFileStore files;
    // The directory was handed to the child, so replacing by rename would succeed; the store has
    // to respect the file's own missing write bit.
    if (files.open("SECUNDA.TXT", OpenMode::kReplace).failure != FileFailure::kAccessDenied) {
      return 1;
    }
    if (files.open("SECUNDA.TXT", OpenMode::kAppend).failure != FileFailure::kAccessDenied) {
      return 2;
    }
    if (files.open("SECUNDA.TXT", OpenMode::kRead).failure) return 3;
    return 0;
  });
  EXPECT_EQ(failed_check, 0);
  EXPECT_EQ(read_file("secunda.txt"), "old");
  EXPECT_EQ(permissions("secunda.txt"), 0444u);
  EXPECT_EQ(entries(), std::vector<std::string>{"secunda.txt"});
}

TEST_F(PosixFileSystemTest, UnwritableDirectoryRewritesInPlace) {
  write_file("secunda.txt", "old content", 0666);
  // Without write permission on the directory no temporary can be made and nothing renamed, while
  // the log itself, at 0666, can still be written.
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
  // Write permission is given back before the results are checked.
  ASSERT_EQ(::chmod(".", 0755), 0);
  EXPECT_EQ(failed_check, 0);
  // "new" has 3 bytes and "old content" 11, so the rewrite must also cut off the old tail.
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
    // The store ends before the umount, which would be refused as busy while a file on the mount
    // was still open.
    RealFileStore files;
    const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
    ASSERT_FALSE(opened.failure);
    // One byte longer than the 11 old ones, so a rewrite in place also has to let the file grow.
    EXPECT_FALSE(files.write(opened.handle, "new content!").failure);
    EXPECT_EQ(files.close(opened.handle), std::nullopt);
  }
  EXPECT_EQ(read_file("secunda.txt"), "new content!");
  // Uncovers the original secunda.txt, which must still hold its old content, since the writes
  // went to the file mounted over it.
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
  // The old log has 3002 bytes; the new ones have 3007, 2002, 3006 and 8000. Only the last passes
  // the 4096-byte limit set below, so it alone must leave the old log.
  const Case cases[] = {
      {"longer", std::string(3000, 'o') + "\r\nnew\r\n", true},
      {"shorter", std::string(2000, 'o') + "\r\n", true},
      {"changed early and longer", "x" + std::string(2999, 'o') + "\r\n12\r\n", true},
      {"past the size the file may have", std::string(3000, 'o') + std::string(5000, 'n'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 0666 lets the unprivileged child write the log although it cannot write the directory.
    write_file("secunda.txt", old_log, 0666);
    const ino_t before = inode("secunda.txt");
    ASSERT_EQ(::chmod(".", 0555), 0);
    // The outer child confines the ignored signal and the lowered limit, whose hard value an
    // ordinary process could not raise again.
    const int failed_check = run_in_child([&] {
      return support::where_permissions_bind([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past this size fails with EFBIG, which the store reports
        // as kDiskFull; unhandled, the signal would end the process.
        const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        RealFileStore files;
        const std::optional<FileFailure> failure = replace(files, "SECUNDA.TXT", c.new_bytes);
        // A case that fits must give no failure at all; the other must give exactly kDiskFull, not
        // just any failure.
        if (c.fits ? failure.has_value() : failure != FileFailure::kDiskFull) return 2;
        return 0;
      });
    });
    ASSERT_EQ(::chmod(".", 0755), 0);
    EXPECT_EQ(failed_check, 0);
    EXPECT_EQ(read_file("secunda.txt"), c.fits ? c.new_bytes : old_log);
    // The same inode shows that the old file itself was rewritten, in the failing case too.
    EXPECT_EQ(inode("secunda.txt"), before);
  }
}

TEST_F(PosixFileSystemTest, FileThatMayNotGrowIsADiskFull) {
  const std::string old_log(3000, 'o');
  write_file("secunda.txt", old_log);
  const int failed_check = run_in_child([] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Above the old log's 3000 bytes but below every new content tried here, so a finished replace
    // is impossible.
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
    // 8192 bytes are still held back at the write, so it succeeds and the close fails; 300,000 are
    // too many to hold, so the write itself meets the limit.
    for (const Variant v :
         {Variant{8192, false, true}, Variant{8192, false, false}, Variant{300'000, true, true}}) {
      const auto opened = files.open("SECUNDA.TXT", OpenMode::kReplace);
      if (opened.failure) return 2;
      const auto written = files.write(opened.handle, std::string(v.bytes, 'n'));
      // Checks both directions: the large write must report a full disk, and the small ones must
      // not do so early.
      if (v.fails_at_write != (written.failure == FileFailure::kDiskFull)) return 3;
      if (v.closed) {
        // The 300,000-byte variant comes here after its write has already failed, so the close
        // must repeat the failure and not install what was written.
        if (files.close(opened.handle) != FileFailure::kDiskFull) return 4;
      } else {
        // After an abandon there is no result to check; the old log and the directory listing are
        // checked once the child has ended.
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
  // The size is chosen so that one copy of the log fits and two do not: 40,000 and 40,000 make
  // 80,000 bytes, more than 65,536. Every byte changes, over many blocks, so a second file is
  // needed.
  if (::mount("tmpfs", "small", "tmpfs", 0, "size=65536") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const std::string old_log(40'000, 'o');
  write_file("small/secunda.txt", old_log);
  // Moves into the mount so that the store's name and the default directory of entries() both
  // refer to it.
  ASSERT_EQ(::chdir("small"), 0);
  const std::optional<FileFailure> failure =
      replace(files_, "SECUNDA.TXT", std::string(40'000, 'n'));
  // Gathered while the mount is still there; after the unmount these files can no longer be
  // reached.
  const std::vector<std::string> names = entries();
  const std::optional<std::string> log = read_file("secunda.txt");
  ASSERT_EQ(::chdir(".."), 0);
  // Detaches even if something on the mount is still in use. The results are checked only
  // afterwards, so a failed check does not leave the mount behind.
  ASSERT_EQ(::umount2("small", MNT_DETACH), 0);
  EXPECT_EQ(failure, FileFailure::kDiskFull);
  EXPECT_EQ(log, old_log);
  EXPECT_EQ(names, std::vector<std::string>{"secunda.txt"});
}

}  // namespace
}  // namespace posix
