// The kind of file failure each errno value stands for, and the account kept of a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"

namespace posix {

using platform::FileFailure;

FileFailure failure_for_errno(int error_code) noexcept {
  switch (error_code) {
    case EACCES:
    case EPERM:
      return FileFailure::kAccessDenied;
    case EROFS:
      return FileFailure::kWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file may not grow: it takes fewer bytes than written, as on a full disk
      return FileFailure::kDiskFull;
    case ENOENT:
      return FileFailure::kFileNotFound;
    case EISDIR:
    case ENXIO:  // a FIFO with no reader, a socket
      return FileFailure::kNotAFile;
    case ENOTDIR:
      return FileFailure::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return FileFailure::kTooManyOpenFiles;
    case ENOMEM:
      return FileFailure::kNotEnoughMemory;
    case EIO:
      return FileFailure::kDataError;
    case EXDEV:
      return FileFailure::kNotSameDevice;
    default:
      return FileFailure::kOtherFileSystemError;
  }
}

platform::FileFailure PosixFileSystem::note_failure(platform::FileFailure failure,
                                                    const std::string& path,
                                                    platform::FailureCause::Subject subject) {
  // Read first: nothing below may change it before it is looked at.
  const int error_code = errno;
  cause_ = {};
  cause_.failure = failure;
  cause_.subject = subject;
  // errno may be left from an earlier call where the failure was found without one (a short
  // write, a file of the wrong type): only a value of the failure's own kind describes it.
  if (error_code != 0 && failure_for_errno(error_code) == failure) cause_.error_code = error_code;
  if (subject == platform::FailureCause::Subject::kDirectory) {
    // The directory by its absolute path: the user may not know which one "here" is.
    std::string directory = detail::directory_of(path);
    if (directory.empty() || directory.front() != '/') {
      std::string here(PATH_MAX, '\0');
      if (::getcwd(here.data(), here.size()) != nullptr) {
        here.resize(std::strlen(here.c_str()));
        directory = directory.empty() ? here : detail::join(here, directory);
      } else if (directory.empty()) {
        directory = ".";
      }
    }
    cause_.path = std::move(directory);
  } else {
    cause_.path = path;
  }
  if (failure == platform::FileFailure::kNotAFile && !path.empty()) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
      using Found = platform::FailureCause::Found;
      if (S_ISDIR(status.st_mode)) {
        cause_.found = Found::kDirectory;
      } else if (S_ISFIFO(status.st_mode)) {
        cause_.found = Found::kFifo;
      } else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        cause_.found = Found::kDevice;
      } else if (S_ISSOCK(status.st_mode)) {
        cause_.found = Found::kSocket;
      }
    }
  }
  return failure;
}

}  // namespace posix
