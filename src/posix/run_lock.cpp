// The run's lock on the log, and the clean-up of temporaries stopped runs left.
#include "posix/run_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix/file_io.hpp"
#include "posix/lock_holder.hpp"
#include "posix/name_resolution.hpp"
#include "posix/posix_file_system.hpp"
#include "posix/temporaries.hpp"

namespace posix {

using platform::FileFailure;

using detail::directory_of;
using detail::join;
using detail::open_retrying;

namespace {

// The file system type of NFS, as statfs gives it.
constexpr decltype(statfs::f_type) kNfsMagic = 0x6969;

// Tries at a log whose name keeps being given other files while it is locked.
constexpr int kLockTries = 8;

bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporaries of `target` that stopped runs left; only the holder of the target's
// lock calls this, and no other process writes temporaries of it meanwhile.
void clear_temporaries(const std::string& target) {
  const std::string directory = directory_of(target);
  const std::unique_ptr<DIR, detail::DirCloser> dir(
      ::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (detail::is_temporary_of(entry->d_name, target)) left.emplace_back(entry->d_name);
  }
  for (const std::string& name : left) {
    const std::string path = join(directory, name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && detail::is_own_temporary(status))
      ::unlink(path.c_str());
  }
}

}  // namespace

namespace detail {

bool on_nfs(const std::string& path) {
  struct statfs where {};
  const std::string directory = directory_of(path);
  return ::statfs(directory.empty() ? "." : directory.c_str(), &where) == 0 &&
         where.f_type == kNfsMagic;
}

int open_locked(const std::string& path, bool nfs, const struct stat* expected, int& error,
                bool create, std::optional<long>* holder) {
  // Opened for reading only where that is enough: a file open for writing would keep its file
  // system from being made read-only while the run goes on. An exclusive lock on NFS needs it
  // open for writing.
  const int flags = (nfs ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK |
                    O_NOCTTY | O_CLOEXEC;
  const int fd = open_retrying(path, flags, 0666);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      (expected != nullptr && !same_file(status, *expected))) {
    ::close(fd);
    error = ESTALE;  // another file than the one asked for: looked at anew
    return -1;
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    if (holder != nullptr) *holder = lock_holder(fd);
    ::close(fd);
    error = EWOULDBLOCK;
    return -1;
  }
  // Where locks do not work at all (no lock service), the run goes on without one.
  return fd;
}

}  // namespace detail

// Every timing run follows one protocol, whatever it may open: it locks the log's own inode
// with flock, on a descriptor it keeps until it ends, and then looks whether the name still
// leads to that inode (a rewrite that replaced the log meanwhile gave it a new one: the new one
// is then locked instead). A rename of a new file over the log locks that file before it takes
// the name (file_renames.cpp), and an open for writing locks a file someone else put there, so
// the file under the name is locked at every moment. Any path to the log (a symbolic or hard
// link, a bind mount, another user's view of it) meets the same lock.
//
// Where the log is missing there is no inode to lock: a lock file beside it (the log's name with
// "." before it and ".lock" after it) is locked, and the rewrite that makes the log renames its
// new file in only where nothing has taken the name meanwhile (the run that made it first holds
// its lock, the other stops with the lock's error). The lock file is tried in every run, so two
// runs that find the log missing meet there; one that cannot open it (another user's, a link, a
// directory) still meets the other at the log's name. The system drops an flock when the
// process dies, however it dies; on NFS, Linux carries flock out as a lock on the server, so
// other machines see it too.
std::optional<FileFailure> PosixFileSystem::lock(std::string_view name) {
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) return std::nullopt;  // the append that follows reports it
  struct stat status {};
  bool exists = false;
  int error_code = 0;
  std::optional<std::string> target =
      detail::follow_links(resolved.path, status, exists, error_code);
  // Nothing is made beside what is no file (a link to a device leads into /dev): the open that
  // follows refuses it.
  if (!target || (exists && !S_ISREG(status.st_mode))) return std::nullopt;
  const bool nfs = detail::on_nfs(*target);

  const std::string lock_path =
      join(directory_of(*target), detail::hidden_prefix(*target).append("lock"));
  int error = 0;
  std::optional<long> holder;
  const auto locked_elsewhere = [&] { return locked_by(resolved.path, holder); };
  const int fd_beside = detail::open_locked(lock_path, nfs, nullptr, error, true, &holder);
  if (fd_beside < 0 && error == EWOULDBLOCK) return locked_elsewhere();
  const bool beside = fd_beside >= 0;
  if (beside) locks_.push_back(fd_beside);

  // A process times one log; a lock taken before on another is held to the end as it stands.
  if (run_lock_ && run_lock_->fd >= 0) locks_.push_back(run_lock_->fd);
  run_lock_.reset();

  for (int tries = 0; tries < kLockTries; ++tries) {
    if (tries > 0) {
      target = detail::follow_links(resolved.path, status, exists, error_code);
      if (!target || (exists && !S_ISREG(status.st_mode))) return std::nullopt;
    }
    if (!exists) {
      run_lock_ = RunLock{.target = *target, .fd = -1, .device = 0, .inode = 0, .nfs = nfs};
      if (beside) clear_temporaries(*target);
      return std::nullopt;
    }
    const int fd = detail::open_locked(*target, nfs, &status, error, false, &holder);
    if (fd < 0) {
      if (error == EWOULDBLOCK) return locked_elsewhere();
      if (error == ENOENT || error == ESTALE) continue;
      return std::nullopt;  // the open that follows reports what is wrong
    }
    // The name may have been given a new file between the open and the lock.
    struct stat now {};
    if (::stat(target->c_str(), &now) == 0 && same_file(now, status)) {
      run_lock_ = RunLock{
          .target = *target, .fd = fd, .device = status.st_dev, .inode = status.st_ino, .nfs = nfs};
      // Temporaries left by runs that were stopped: no other writer of the log is at work now.
      clear_temporaries(*target);
      return std::nullopt;
    }
    ::close(fd);
  }
  return locked_elsewhere();  // the log is given new files all the time: another writer's
}

std::optional<FileFailure> PosixFileSystem::lock_for_run(const std::string& path,
                                                         const struct stat& at) {
  if (!run_lock_ ||
      (run_lock_->fd >= 0 && run_lock_->device == at.st_dev && run_lock_->inode == at.st_ino))
    return std::nullopt;
  // The log's name leads to a file the run has not locked: one that someone else put there.
  // It is the run's log from now on, unless another run holds it.
  int error = 0;
  std::optional<long> holder;
  const int fd = detail::open_locked(path, run_lock_->nfs, &at, error, false, &holder);
  if (fd < 0 && error == EWOULDBLOCK) return locked_by(path, holder);
  if (fd < 0) return std::nullopt;
  if (run_lock_->fd >= 0) ::close(run_lock_->fd);
  run_lock_->fd = fd;
  run_lock_->device = at.st_dev;
  run_lock_->inode = at.st_ino;
  return std::nullopt;
}

FileFailure PosixFileSystem::locked_by(const std::string& path, std::optional<long> holder) {
  note_failure(FileFailure::kLocked, path);
  cause_.holder = holder;
  return FileFailure::kLocked;
}

}  // namespace posix
