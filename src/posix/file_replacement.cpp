// A rewrite put in the old file's place: a temporary synced and renamed over it, or in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "posix/file_io.hpp"
#include "posix/name_resolution.hpp"
#include "posix/posix_file_system.hpp"
#include "posix/temporaries.hpp"

namespace posix {

using platform::FileFailure;

using detail::failed;
using detail::write_all;

namespace {

int fsync_retrying(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A failure to write into a directory, where rewriting the file in place may still work.
bool is_denied(int error_code) noexcept {
  return error_code == EACCES || error_code == EPERM || error_code == EROFS;
}

// Makes a rename in `directory` durable. The new file is in place already, so a directory that
// cannot be synchronised is not reported.
void sync_directory(const std::string& directory) {
  const int fd = detail::open_retrying(directory.empty() ? "." : directory,
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

}  // namespace

platform::FileSystem::Opened PosixFileSystem::open_replace(const std::string& path) {
  // A symbolic link stays; the file it leads to is the one replaced.
  struct stat status {};
  bool exists = false;
  int error_code = 0;
  const std::optional<std::string> followed =
      detail::follow_links(path, status, exists, error_code);
  if (!followed) return failed(error_code);
  const std::string& target = *followed;
  const std::string directory = detail::directory_of(target);

  if (!exists) {
    std::string temporary;
    const int fd = detail::create_temporary(target, temporary, 0666);
    // A link into a directory that does not exist leads nowhere a file can be made.
    if (fd < 0)
      return errno == ENOENT ? Opened{.handle = -1, .failure = FileFailure::kPathNotFound}
                             : failed(errno);
    return remember(fd, temporary, target, directory);
  }

  // The old file must be writable itself: a read-only file fails here and stays untouched, even
  // though the directory would allow renaming over it. It is opened for reading too where that
  // is allowed, so that its bytes can be compared with the new ones at close.
  if (!S_ISREG(status.st_mode)) return {.handle = -1, .failure = FileFailure::kNotAFile};
  bool readable = true;
  std::optional<FileFailure> failure;
  int old_fd = detail::open_regular(target, O_RDWR, failure);
  if (old_fd < 0 && errno == EACCES) {
    readable = false;
    old_fd = detail::open_regular(target, O_WRONLY, failure);
  }
  if (old_fd < 0) return {.handle = -1, .failure = failure};
  if (::fstat(old_fd, &status) != 0) {
    const int fstat_error = errno;
    ::close(old_fd);
    return failed(fstat_error);
  }
  const Opened opened = remember(old_fd, {}, target, directory);
  OpenFile& file = files_[opened.handle];
  file.undecided = true;
  file.old_readable = readable;
  file.old_owner = status.st_uid;
  file.old_group = status.st_gid;
  file.old_mode = status.st_mode & 07777;
  file.old_length = static_cast<std::size_t>(status.st_size);
  return opened;
}

void PosixFileSystem::begin_replacement(OpenFile& file) {
  file.undecided = false;
  std::string temporary;
  const int fd = detail::create_temporary(file.target, temporary, 0600);
  if (fd >= 0) {
    struct stat made {};
    if (::fstat(fd, &made) == 0 &&
        (made.st_uid != file.old_owner || made.st_gid != file.old_group)) {
      // Only root may give the file its old owner, and an owner only a group of its own; where
      // that is refused the new file belongs to whoever runs the program, with the old bits.
      // Keeping the owner is best effort, so a refusal is not a failure of the rewrite: the
      // log is as readable to its runner as a file it made itself.
      if (::fchown(fd, file.old_owner, file.old_group) != 0 &&
          ::fchown(fd, static_cast<uid_t>(-1), file.old_group) != 0) {
        // Neither is allowed: the new file keeps the runner's owner and group.
      }
    }
    if (::fchmod(fd, file.old_mode) == 0) {
      ::close(file.fd);
      file.fd = fd;
      file.temporary = temporary;
      return;
    }
    // The new file cannot have the old one's permissions: rewrite the old one in place instead.
    ::close(fd);
    ::unlink(temporary.c_str());
  } else if (!is_denied(errno)) {
    file.write_failure = failure_for_errno(errno);
    return;
  }

  // The directory may not be written but the file may: rewrite it in place (write_in_place).
  file.in_place = true;
}

std::optional<FileFailure> PosixFileSystem::commit(OpenFile& file) {
  const bool from_kept = file.kept;
  if (file.kept) {
    file.kept = false;
    if (!file.write_failure && update_kept(file)) {
      if (file.write_failure) {
        kept_.reset();
        ::close(file.fd);
        return file.write_failure;
      }
      if (::close(file.fd) != 0 && errno != EINTR) {
        kept_.reset();
        return failure_for_errno(errno);
      }
      return std::nullopt;
    }
    // No write of that kind makes the change: the file is replaced the usual way.
    kept_.reset();
  }
  if (file.undecided && !file.write_failure) {
    // The kept bytes are the old file's: it is not read back to be compared.
    if (!from_kept && write_over_old(file)) {
      if (file.write_failure) {
        ::close(file.fd);
        return file.write_failure;
      }
      return keep(file);
    }
    begin_replacement(file);
  }
  if (file.in_place && !file.write_failure) {
    write_in_place(file);
  } else if (file.gathers && !file.write_failure) {
    file.write_failure = write_all(file.fd, file.gathered).failure;
  }

  if (file.temporary.empty()) {
    if (file.write_failure) {
      ::close(file.fd);
      return file.write_failure;
    }
    return keep(file);
  }

  // The temporary takes the old file's place only once all of it is on the disk.
  std::optional<FileFailure> failure = file.write_failure;
  if (!failure && fsync_retrying(file.fd) != 0) failure = failure_for_errno(errno);
  // Kept and closed before the rename, which a failure to close it stops.
  if (failure) {
    ::close(file.fd);
  } else {
    failure = keep(file);
  }
  if (!failure && ::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    failure = failure_for_errno(errno);
  }
  if (failure) {
    kept_.reset();
    ::unlink(file.temporary.c_str());
    return failure;
  }
  sync_directory(file.directory);
  if (kept_) kept_->changed_by = detail::time_now();  // the rename is a change of the file too
  return std::nullopt;
}

}  // namespace posix
