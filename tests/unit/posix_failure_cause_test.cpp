// The real file system's account of a failure: which file or directory, the errno behind it,
// what a name that is no file led to, and the process holding a lock.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "posix/posix_file_system.hpp"
#include "support/real_file_store.hpp"
#include "support/scratch_directory.hpp"

namespace {

using support::RealFileStore;

namespace fs = std::filesystem;
using platform::FailureCause;
using platform::FileFailure;
using OpenMode = files::FileStore::OpenMode;

constexpr uid_t kNobody = support::kNobody;

using FailureCauseTest = support::ScratchDirectoryTest;

TEST_F(FailureCauseTest, ANameThatIsNoFileSaysWhatItLeadsTo) {
  ASSERT_EQ(::mkdir("secunda.txt", 0755), 0);
  ASSERT_EQ(::mkfifo("pipe.txt", 0644), 0);
  struct Case {
    const char* name;
    OpenMode mode;
    FailureCause::Found found;
    const char* path;
  };
  const Case cases[] = {
      {"SECUNDA.TXT", OpenMode::kAppend, FailureCause::Found::kDirectory, "secunda.txt"},
      {"SECUNDA.TXT", OpenMode::kReplace, FailureCause::Found::kDirectory, "secunda.txt"},
      {"PIPE.TXT", OpenMode::kRead, FailureCause::Found::kFifo, "pipe.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealFileStore files;
    const auto opened = files.open(c.name, c.mode);
    ASSERT_EQ(opened.failure, FileFailure::kNotAFile);
    const FailureCause cause = files.failure_cause();
    EXPECT_EQ(cause.failure, FileFailure::kNotAFile);
    EXPECT_EQ(cause.subject, FailureCause::Subject::kFile);
    EXPECT_EQ(cause.path, c.path);
    EXPECT_EQ(cause.found, c.found);
  }
}

TEST_F(FailureCauseTest, AFileThatMayNotBeWrittenIsTheFilesAndAMissingOneTheDirectorys) {
  std::ofstream("secunda.txt") << "x\r\n";
  ASSERT_EQ(::chmod("secunda.txt", 0444), 0);
  ASSERT_EQ(::chmod(".", 0555), 0);
  const std::string here = directory_;
  const int failed = support::where_permissions_bind([&here] {
    RealFileStore files;
    if (files.open("SECUNDA.TXT", OpenMode::kAppend).failure != FileFailure::kAccessDenied)
      return 1;
    FailureCause cause = files.failure_cause();
    if (cause.subject != FailureCause::Subject::kFile || cause.path != "secunda.txt") return 2;
    if (cause.error_code != EACCES) return 3;
    // A missing file is made in its directory: the directory is named, by its absolute path.
    if (files.open("OTHER.TXT", OpenMode::kAppend).failure != FileFailure::kAccessDenied) return 4;
    cause = files.failure_cause();
    if (cause.subject != FailureCause::Subject::kDirectory || cause.path != here) return 5;
    if (cause.error_code != EACCES) return 6;
    if (files.open("NEW.TXT", OpenMode::kReplace).failure != FileFailure::kAccessDenied) return 7;
    if (files.failure_cause().subject != FailureCause::Subject::kDirectory) return 8;
    return 0;
  });
  if (failed == 100) GTEST_SKIP() << "cannot become the unprivileged user";
  EXPECT_EQ(failed, 0) << "the check that failed";
}

// A log made read-only during a timing run fails at the next rewrite, where the file it became
// last time is opened again without matching its name anew.
TEST_F(FailureCauseTest, ALogMadeReadOnlyBetweenRewritesIsNamed) {
  std::ofstream("secunda.txt") << "x\r\n";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("secunda.txt", kNobody, kNobody), 0);
    ASSERT_EQ(::chown(".", kNobody, kNobody), 0);
  }
  const int failed = support::where_permissions_bind([] {
    RealFileStore files;
    const auto first = files.open("SECUNDA.TXT", OpenMode::kReplace);
    if (first.failure || files.write(first.handle, "y\r\n").failure) return 1;
    if (files.close(first.handle)) return 2;
    if (::chmod("secunda.txt", 0444) != 0) return 3;
    if (files.open("SECUNDA.TXT", OpenMode::kReplace).failure != FileFailure::kAccessDenied)
      return 4;
    const FailureCause cause = files.failure_cause();
    if (cause.subject != FailureCause::Subject::kFile || cause.path != "secunda.txt") return 5;
    if (cause.error_code != EACCES) return 6;
    return 0;
  });
  if (failed == 100) GTEST_SKIP() << "cannot become the unprivileged user";
  EXPECT_EQ(failed, 0) << "the check that failed";
}

TEST_F(FailureCauseTest, ALockHeldElsewhereNamesItsHolder) {
  std::ofstream("secunda.txt") << "";
  RealFileStore holder;
  ASSERT_EQ(holder.lock("SECUNDA.TXT"), std::nullopt);
  // An flock belongs to the open file it was taken on: a second file system of this process
  // is refused as another process would be.
  RealFileStore second;
  ASSERT_EQ(second.lock("SECUNDA.TXT"), FileFailure::kLocked);
  const FailureCause cause = second.failure_cause();
  EXPECT_EQ(cause.failure, FileFailure::kLocked);
  EXPECT_EQ(cause.path, "secunda.txt");
  EXPECT_EQ(cause.holder, static_cast<long>(::getpid()));
}

}  // namespace
