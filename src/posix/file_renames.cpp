// Files put under other names and removed, the run's lock carried over to a file renamed in.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"
#include "posix/run_lock.hpp"

namespace posix {

using platform::FileFailure;

namespace {

// Puts `from` under the name `to` only while that name is free (another run may have made the
// log meanwhile).
int rename_if_free(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that kind of rename (NFS): a link fails as well where the name is
  // taken.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

platform::FileSystem::Renamed PosixFileSystem::rename(const std::string& from,
                                                      const std::string& to, Over over) {
  // The run's log: the new file is locked before it takes the name, so that the file under the
  // name is locked at every moment.
  int new_lock = -1;
  if (is_run_log(to)) {
    int error = 0;
    std::optional<long> holder;
    new_lock = detail::open_locked(from, run_lock_->nfs, nullptr, error, false, &holder);
    if (new_lock < 0 && error == EWOULDBLOCK) {
      return {.failure = locked_by(to, holder), .name_taken = false, .refused = false};
    }
  }
  const int done =
      over == Over::kReplace ? ::rename(from.c_str(), to.c_str()) : rename_if_free(from, to);
  if (done != 0) {
    const int error = errno;
    if (new_lock >= 0) ::close(new_lock);
    errno = error;
    Renamed renamed;
    // A name taken meanwhile was taken by another run, which holds it.
    renamed.name_taken = over == Over::kOnlyIfFree && error == EEXIST;
    // A sticky directory, or a name that is a mount point of its own (a file bind-mounted over
    // it), refuses the rename even where the file itself may be written.
    renamed.refused = error == EPERM || error == EBUSY;
    renamed.failure =
        note_failure(renamed.name_taken ? FileFailure::kLocked : failure_for_errno(error), to);
    return renamed;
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
  return {};
}

std::optional<FileFailure> PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return note_errno(path);
  return std::nullopt;
}

// The new file is in place already, so a directory that cannot be synchronised is not reported.
void PosixFileSystem::sync_directory(const std::string& path) {
  const std::string directory = detail::directory_of(path);
  const int fd = detail::open_retrying(directory.empty() ? "." : directory,
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  detail::sync_retrying(fd);
  ::close(fd);
}

bool PosixFileSystem::may_replace(const std::string& target, std::uint32_t owner) {
  const uid_t user = ::geteuid();
  if (user != 0 && user != owner) return false;
  return !detail::rename_refused(detail::directory_of(target), static_cast<uid_t>(owner));
}

}  // namespace posix
