// The file system of the operating system: files looked at, opened, made and closed by handle.
#include "posix/posix_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "posix/file_io.hpp"
#include "posix/temporaries.hpp"

namespace posix {

using platform::FileFailure;
using Subject = platform::FailureCause::Subject;

namespace {

platform::FileSystem::FileTime nanoseconds(const struct timespec& time) noexcept {
  return static_cast<platform::FileSystem::FileTime>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

platform::FileSystem::Status status_from(const struct stat& status) noexcept {
  return {.regular = S_ISREG(status.st_mode),
          .device = static_cast<std::uint64_t>(status.st_dev),
          .inode = static_cast<std::uint64_t>(status.st_ino),
          .length = static_cast<std::uint64_t>(status.st_size),
          .links = static_cast<std::uint64_t>(status.st_nlink),
          .owner = static_cast<std::uint32_t>(status.st_uid),
          .group = static_cast<std::uint32_t>(status.st_gid),
          .mode = static_cast<std::uint32_t>(status.st_mode & 07777),
          .modified = nanoseconds(status.st_mtim),
          .changed = nanoseconds(status.st_ctim)};
}

int access_flags(platform::FileSystem::Access access) noexcept {
  switch (access) {
    case platform::FileSystem::Access::kRead:
      return O_RDONLY;
    case platform::FileSystem::Access::kWrite:
      return O_WRONLY;
    case platform::FileSystem::Access::kReadWrite:
    case platform::FileSystem::Access::kWriteReadIfAllowed:
      return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  for (const auto& [fd, path] : handles_) ::close(fd);
  for (const int fd : locks_) ::close(fd);
  if (run_lock_ && run_lock_->fd >= 0) ::close(run_lock_->fd);
}

const std::string* PosixFileSystem::path_of(int handle) const noexcept {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

FileFailure PosixFileSystem::unknown_handle() {
  errno = EBADF;
  return note_failure(failure_for_errno(EBADF), {});
}

FileFailure PosixFileSystem::note_errno(const std::string& path) {
  return note_failure(failure_for_errno(errno), path);
}

platform::FileSystem::Opened PosixFileSystem::remember(int fd, const std::string& path) {
  handles_[fd] = path;
  return {.handle = fd, .failure = std::nullopt, .path = {}, .status = {}};
}

platform::FileSystem::Looked PosixFileSystem::status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {.status = {}, .failure = note_errno(path)};
  return {.status = status_from(status), .failure = std::nullopt};
}

platform::FileSystem::Looked PosixFileSystem::status(int handle) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return {.status = {}, .failure = unknown_handle()};
  struct stat status {};
  if (::fstat(handle, &status) != 0) return {.status = {}, .failure = note_errno(*path)};
  return {.status = status_from(status), .failure = std::nullopt};
}

platform::FileSystem::Opened PosixFileSystem::open(const std::string& path, How how) {
  const int flags =
      access_flags(how.access) | (how.append ? O_APPEND : 0) | (how.create ? O_CREAT : 0);
  std::optional<FileFailure> failure;
  struct stat status {};
  int fd = detail::open_regular(path, flags, failure, 0666, &status);
  bool readable = how.access != Access::kWrite;
  if (fd < 0 && errno == EACCES && how.access == Access::kWriteReadIfAllowed) {
    // A file this user may write and not read.
    readable = false;
    fd = detail::open_regular(path, (flags & ~O_RDWR) | O_WRONLY, failure, 0666, &status);
  }
  if (fd < 0) {
    // A file that is not there is made in its directory: a failure to make it is the directory's.
    Subject subject = Subject::kFile;
    if (how.create) {
      const int error_code = errno;
      struct stat entry {};
      if (::lstat(path.c_str(), &entry) != 0) subject = Subject::kDirectory;
      errno = error_code;
    }
    return {
        .handle = -1, .failure = note_failure(*failure, path, subject), .path = {}, .status = {}};
  }
  // A file someone else put under the log's name is the run's log from now on, if no other run
  // holds it.
  if (how.access != Access::kRead && is_run_log(path)) {
    // Noted there, with the lock's holder.
    if (const std::optional<FileFailure> locked = lock_for_run(path, status)) {
      ::close(fd);
      return {.handle = -1, .failure = locked, .path = {}, .status = {}};
    }
  }
  Opened opened = remember(fd, path);
  opened.status = status_from(status);
  opened.readable = readable;
  return opened;
}

platform::FileSystem::Opened PosixFileSystem::create_temporary(const std::string& target,
                                                               std::uint32_t mode) {
  std::string temporary;
  const int fd = detail::create_temporary(target, temporary, static_cast<mode_t>(mode));
  if (fd < 0) {
    // A link into a directory that does not exist leads nowhere a file can be made.
    const FileFailure failure =
        errno == ENOENT ? FileFailure::kPathNotFound : failure_for_errno(errno);
    return {.handle = -1,
            .failure = note_failure(failure, target, Subject::kDirectory),
            .path = {},
            .status = {}};
  }
  Opened opened = remember(fd, temporary);
  opened.path = std::move(temporary);
  return opened;
}

std::optional<FileFailure> PosixFileSystem::close(int handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return unknown_handle();
  const std::string path = std::move(found->second);
  handles_.erase(found);
  // Linux closes the descriptor even when close is interrupted.
  if (::close(handle) != 0 && errno != EINTR) return note_errno(path);
  return std::nullopt;
}

platform::FileSystem::FileTime PosixFileSystem::now() {
  return nanoseconds(detail::time_now());
}

}  // namespace posix
