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
#include "posix/run_lock.hpp"
#include "posix/temporaries.hpp"

namespace posix {

using platform::FileFailure;

using detail::failed;
using detail::write_all;

namespace {

// Puts `temporary` under the name `target`; where the file was missing, only while the name is
// still free (another run may have made the log meanwhile).
int rename_into(const std::string& temporary, const std::string& target, bool creates) {
  if (!creates) return ::rename(temporary.c_str(), target.c_str());
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that kind of rename (NFS): a link fails as well where the name is
  // taken.
  if (::link(temporary.c_str(), target.c_str()) != 0) return -1;
  ::unlink(temporary.c_str());
  return 0;
}

// Makes a rename in `directory` durable. The new file is in place already, so a directory that
// cannot be synchronised is not reported.
void sync_directory(const std::string& directory) {
  const int fd = detail::open_retrying(directory.empty() ? "." : directory,
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  detail::sync_retrying(fd);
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
    const Opened opened = remember(fd, temporary, target, directory);
    files_[opened.handle].creates = true;
    return opened;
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
  // A file someone else put under the log's name is the run's log from now on, if no other
  // run holds it.
  if (is_run_log(target)) {
    if (const std::optional<FileFailure> locked = lock_for_run(target, status)) {
      ::close(old_fd);
      return {.handle = -1, .failure = locked};
    }
  }
  const Opened opened = remember(old_fd, {}, target, directory);
  OpenFile& file = files_[opened.handle];
  file.old_links = status.st_nlink;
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
  // A file of more than one link is written in place, so that its links stay one file; so is
  // another user's file (a new file would not have its owner), and one the directory would not
  // let this user rename over.
  if (written_in_place(file.old_links, file.old_owner, file.directory)) {
    drop_prepared();
    file.in_place = true;
    return;
  }
  // A file readied in the wait before this rewrite: written and synchronised already.
  if (take_prepared(file)) return;
  std::string temporary;
  const int fd = detail::create_temporary(file.target, temporary, 0600);
  if (fd >= 0) {
    struct stat made {};
    // Only root may give the file its old owner, and an owner only a group of its own; where
    // that is refused the new file could not be the log it replaces, so the old one is
    // rewritten in place instead, as where it cannot have the old permissions.
    const bool same_owner =
        ::fstat(fd, &made) == 0 && made.st_uid == file.old_owner && made.st_gid == file.old_group;
    if ((same_owner || ::fchown(fd, file.old_owner, file.old_group) == 0) &&
        ::fchmod(fd, file.old_mode) == 0) {
      ::close(file.fd);
      file.fd = fd;
      file.temporary = temporary;
      return;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
  } else if (!detail::is_denied(errno)) {
    file.write_failure = failure_for_errno(errno);
    return;
  }

  // The directory may not be written but the file may: rewrite it in place (write_in_place).
  directory_refused_ = true;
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
    take_unchanged(file);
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
  } else if (file.gathers && !file.write_failure && !file.synced) {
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
  if (!failure && !file.synced && detail::sync_retrying(file.fd) != 0)
    failure = failure_for_errno(errno);
  // Kept and closed before the rename, which a failure to close it stops.
  if (failure) {
    ::close(file.fd);
  } else {
    failure = keep(file);
  }
  // The run's log: the new file is locked before it takes the name, so that the file under the
  // name is locked at every moment.
  int new_lock = -1;
  const bool run_log = is_run_log(file.target);
  if (!failure && run_log) {
    int error = 0;
    new_lock = detail::open_locked(file.temporary, run_lock_->nfs, nullptr, error);
    if (new_lock < 0 && error == EWOULDBLOCK) failure = FileFailure::kLocked;
  }
  int rename_error = 0;
  if (!failure && rename_into(file.temporary, file.target, file.creates) != 0) {
    rename_error = errno;
    // A log that appeared meanwhile was made by another run, which holds it.
    failure = rename_error == EEXIST ? FileFailure::kLocked : failure_for_errno(rename_error);
  }
  if (failure) {
    if (new_lock >= 0) ::close(new_lock);
    std::string bytes = kept_ ? std::move(kept_->bytes) : std::string();
    kept_.reset();
    ::unlink(file.temporary.c_str());
    // A directory that refuses the rename (sticky, another owner's), or a log that is a mount
    // point itself (a file bind-mounted over it: EBUSY), still lets the old file be written in
    // place.
    if ((rename_error == EPERM || rename_error == EBUSY) && !file.creates && file.whole)
      return rewrite_in_place(file, std::move(bytes));
    return failure;
  }
  if (new_lock >= 0) {
    struct stat locked {};
    if (::fstat(new_lock, &locked) == 0) {
      if (run_lock_->fd >= 0) ::close(run_lock_->fd);
      run_lock_->fd = new_lock;
      run_lock_->device = locked.st_dev;
      run_lock_->inode = locked.st_ino;
    } else {
      ::close(new_lock);
    }
  }
  // A prepared file's rename is left to the file system's next commit, as a write over the old
  // bytes is left to its writeback: a power cut before it finds the old file, whole.
  if (!file.synced) sync_directory(file.directory);
  if (kept_) kept_->changed_by = detail::time_now();  // the rename is a change of the file too
  return std::nullopt;
}

std::optional<FileFailure> PosixFileSystem::rewrite_in_place(OpenFile& file, std::string bytes) {
  file.temporary.clear();
  file.gathered = std::move(bytes);
  std::optional<FileFailure> failure;
  file.old_readable = true;
  file.fd = detail::open_regular(file.target, O_RDWR, failure);
  if (file.fd < 0 && errno == EACCES) {
    file.old_readable = false;
    file.fd = detail::open_regular(file.target, O_WRONLY, failure);
  }
  if (file.fd < 0) return failure;
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    const int error = errno;
    ::close(file.fd);
    return failure_for_errno(error);
  }
  file.old_length = static_cast<std::size_t>(status.st_size);
  file.in_place = true;
  write_in_place(file);
  if (file.write_failure) {
    ::close(file.fd);
    return file.write_failure;
  }
  return keep(file);
}

}  // namespace posix
