// The run's lock on the log, and the clean-up of temporaries stopped runs left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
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
  for (const std::string& name : left) ::unlink(join(directory, name).c_str());
}

}  // namespace

// The lock is an flock on a file of its own beside the log (the log's name with "." before it
// and ".lock" after it), made once and never removed or replaced: the log itself is replaced by
// renames on every rewrite, and a lock on the file a name led to earlier would not stop a
// process that opens the new one. The system drops an flock when the process dies. On NFS,
// Linux carries out flock as a byte-range lock of the whole file on the server (unless the
// mount says local_lock=flock or all), so other machines see it too; an exclusive lock there
// needs the file open for writing, so on NFS it is. Where the lock file cannot be made (a directory
// that may not be written, where nothing can be renamed over the log either) the log itself is
// locked. Where locks do not work at all (no lock service), the run goes on without one.
std::optional<FileFailure> PosixFileSystem::lock(std::string_view name) {
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) return std::nullopt;  // the append that follows reports it
  struct stat status {};
  bool exists = false;
  int error_code = 0;
  const std::optional<std::string> target =
      detail::follow_links(resolved.path, status, exists, error_code);
  // Nothing is made beside what is no file (a link to a device leads into /dev): the open that
  // follows refuses it.
  if (!target || (exists && !S_ISREG(status.st_mode))) return std::nullopt;
  const std::string lock_path =
      join(directory_of(*target), detail::hidden_prefix(*target).append("lock"));
  // Opened for reading only where that is enough: a file open for writing would keep its
  // file system from being made read-only while the run goes on.
  bool beside = true;
  std::string locked_path = lock_path;
  int fd = open_retrying(lock_path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0 && exists) {
    beside = false;
    locked_path = *target;
    std::optional<FileFailure> failure;
    fd = detail::open_regular(*target, O_RDONLY, failure);
  }
  if (fd < 0) return std::nullopt;
  struct statfs where {};
  if (::fstatfs(fd, &where) == 0 && where.f_type == kNfsMagic) {
    const int writable = open_retrying(locked_path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (writable >= 0) {
      ::close(fd);
      fd = writable;
    }
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    std::optional<long> holder;
    if (held) holder = detail::lock_holder(fd);
    ::close(fd);
    if (!held) return std::nullopt;
    note_failure(FileFailure::kLocked, resolved.path);
    cause_.holder = holder;
    return FileFailure::kLocked;
  }
  locks_.push_back(fd);
  // Temporaries left by runs that were stopped: no other writer of the log can be at work now.
  if (beside) clear_temporaries(*target);
  return std::nullopt;
}

}  // namespace posix
