// The line that explains each run-time error: every number the program can end with, and each
// kind of file-system failure by what it concerned.
#include "errors/failure_message.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using platform::FailureCause;
using platform::FileFailure;
using Subject = FailureCause::Subject;
using Access = FailureCause::Access;
using Found = FailureCause::Found;

constexpr std::string_view kLog = "secunda.txt";

// With no account of the file system, as after an error the layers raise themselves (or one the
// file system could not explain): the number alone says what happened.
TEST(FailureMessage, EveryErrorNumberHasItsOwnPlainLine) {
  struct Case {
    int number;
    const char* message;
  };
  const Case cases[] = {
      {5,
       "sekundomer: an operation was given a value outside its range (a wait, a screen position "
       "or colour, or a drawing on the text screen)"},
      {6,
       "sekundomer: a number is too large to work with (a time in secunda.txt too long to draw, "
       "or a value beyond the range of the program's numbers)"},
      {7, "sekundomer: secunda.txt is too large to load: it has more than 16,383 lines or 4 MiB"},
      {11, "sekundomer: a division by zero"},
      {14,
       "sekundomer: secunda.txt is too large to load: its texts do not fit in the program's "
       "64 KiB of text space (a log of about 800 runs is the limit)"},
      {15, "sekundomer: a text would be longer than 32,767 bytes"},
      {51, "sekundomer: cannot use secunda.txt: the file system failed"},
      {53, "sekundomer: cannot read secunda.txt: no such file or directory"},
      {54,
       "sekundomer: internal error: a file was used that is not open, or in the wrong direction"},
      {55, "sekundomer: internal error: a file number already open was opened again"},
      {57, "sekundomer: cannot use secunda.txt: the device failed"},
      {61, "sekundomer: cannot write secunda.txt: no space left on device"},
      {62,
       "sekundomer: secunda.txt ends in the middle of a line (a last line without its line end "
       "or closing quote, or blanks after the last line end)"},
      {64, "sekundomer: internal error: an empty file name"},
      {67, "sekundomer: cannot open secunda.txt: too many open files"},
      {70, "sekundomer: cannot write secunda.txt: read-only file system"},
      {71, "sekundomer: cannot use secunda.txt: the device is not ready"},
      {72, "sekundomer: cannot use secunda.txt: input/output error"},
      {74, "sekundomer: cannot replace secunda.txt: its new copy would be on another file system"},
      {75, "sekundomer: cannot write secunda.txt: permission denied"},
      {76, "sekundomer: cannot use secunda.txt: a directory on its path does not exist"},
      {200, "sekundomer: run-time error 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(errors::failure_message(c.number, {}, kLog), c.message);
  }
}

FailureCause cause(FileFailure failure, Subject subject, Access access, std::string path,
                   int error_code = 0) {
  FailureCause c;
  c.failure = failure;
  c.subject = subject;
  c.access = access;
  c.path = std::move(path);
  c.error_code = error_code;
  return c;
}

FailureCause not_a_file(Found found) {
  FailureCause c = cause(FileFailure::kNotAFile, Subject::kFile, Access::kWrite, "secunda.txt");
  c.found = found;
  return c;
}

FailureCause locked(std::optional<long> holder) {
  FailureCause c = cause(FileFailure::kLocked, Subject::kFile, Access::kLock, "secunda.txt");
  c.holder = holder;
  return c;
}

TEST(FailureMessage, AFileSystemFailureNamesItsFileOrDirectoryAndTheSystemsWords) {
  struct Case {
    const char* name;
    int number;
    FailureCause cause;
    const char* message;
  };
  const Case cases[] = {
      {"another timing run", 75, locked(4321),
       "sekundomer: secunda.txt is in use by another timing run (process 4321)"},
      {"another timing run, holder unknown", 75, locked(std::nullopt),
       "sekundomer: secunda.txt is in use by another timing run"},
      {"a read-only log", 75,
       cause(FileFailure::kAccessDenied, Subject::kFile, Access::kWrite, "secunda.txt", EACCES),
       "sekundomer: cannot write secunda.txt: permission denied"},
      {"an immutable log", 75,
       cause(FileFailure::kAccessDenied, Subject::kFile, Access::kWrite, "secunda.txt", EPERM),
       "sekundomer: cannot write secunda.txt: operation not permitted"},
      {"an unreadable log", 75,
       cause(FileFailure::kAccessDenied, Subject::kFile, Access::kRead, "SECUNDA.TXT", EACCES),
       "sekundomer: cannot read SECUNDA.TXT: permission denied"},
      {"an unwritable directory", 75,
       cause(FileFailure::kAccessDenied, Subject::kDirectory, Access::kWrite, "/home/u/reports",
             EACCES),
       "sekundomer: cannot write in the directory /home/u/reports: permission denied"},
      {"a read-only file system", 70,
       cause(FileFailure::kWriteProtected, Subject::kDirectory, Access::kWrite, "/mnt", EROFS),
       "sekundomer: cannot write in the directory /mnt: read-only file system"},
      {"a log that is a directory", 75, not_a_file(Found::kDirectory),
       "sekundomer: secunda.txt is a directory, not a file"},
      {"a FIFO", 75, not_a_file(Found::kFifo),
       "sekundomer: secunda.txt is a FIFO (named pipe), not a file"},
      {"a device", 75, not_a_file(Found::kDevice),
       "sekundomer: secunda.txt is a device, not a file"},
      {"a socket", 75, not_a_file(Found::kSocket),
       "sekundomer: secunda.txt is a socket, not a file"},
      {"something else", 75, not_a_file(Found::kUnknown),
       "sekundomer: secunda.txt is not a regular file"},
      {"a quota", 61,
       cause(FileFailure::kDiskFull, Subject::kFile, Access::kWrite, "secunda.txt", EDQUOT),
       "sekundomer: cannot write secunda.txt: disk quota exceeded"},
      {"a short write: no error number", 61,
       cause(FileFailure::kDiskFull, Subject::kFile, Access::kWrite, ""),
       "sekundomer: cannot write secunda.txt: no space left on device"},
      {"a read fault", 72,
       cause(FileFailure::kDataError, Subject::kFile, Access::kRead, "secunda.txt", EIO),
       "sekundomer: cannot read secunda.txt: input/output error"},
      {"a failure with a number of no kind of its own", 51,
       cause(FileFailure::kOtherFileSystemError, Subject::kFile, Access::kOpen, "secunda.txt",
             ELOOP),
       "sekundomer: cannot open secunda.txt: too many levels of symbolic links"},
      {"no words at all", 51,
       cause(FileFailure::kOtherFileSystemError, Subject::kFile, Access::kWrite, "secunda.txt"),
       "sekundomer: cannot write secunda.txt: the file system failed"},
      {"a control byte in a name", 75,
       cause(FileFailure::kAccessDenied, Subject::kDirectory, Access::kWrite, "/tmp/a\x1b[31m",
             EACCES),
       "sekundomer: cannot write in the directory /tmp/a?[31m: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errors::failure_message(c.number, c.cause, kLog), c.message);
  }
}

TEST(FailureMessage, ErrorNumbersInTheSystemsOwnWords) {
  EXPECT_EQ(errors::error_code_words(0), "");
  EXPECT_EQ(errors::error_code_words(EACCES), "permission denied");
  EXPECT_EQ(errors::error_code_words(ENOSPC), "no space left on device");
  EXPECT_EQ(errors::error_code_words(EROFS), "read-only file system");
}

}  // namespace
