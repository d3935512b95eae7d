// The kind of file failure each errno value stands for.
#include <cerrno>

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

}  // namespace posix
