// The file system of the operating system: case-insensitive names, files at offsets, the run's
// lock.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace posix {

// The kind of failure an errno value stands for.
platform::FileFailure failure_for_errno(int error_code) noexcept;

// The system's calls, each retried after an interruption, with its failure mapped to a kind and
// an account kept of it (the file or directory it concerned, the errno value behind it).
//
// Names are taken relative to the current directory and matched against the existing entries
// without regard to letter case (an exact match first, then the first in sorted order); a missing
// last component is given in lower case, and a missing directory on the way is a path not found.
// The last name matched in the current directory is remembered while the directory's times stay
// as they were, which spares a look through it on every tick.
//
// Only regular files are opened, never waiting (a FIFO would wait for its other end). A
// temporary is made beside its target under a name that carries a check value, so that the
// temporaries a stopped run left are known as this program's own and removed by the next run
// that holds the lock; an existing entry of the name drawn is never opened.
//
// The run's lock is an flock on the log's own inode, held on a descriptor kept open (for reading
// only, so that the file system can still be made read-only) until the process ends; a lock file
// beside the log is locked as well, for the time the log is missing (see lock in run_lock.cpp). A
// rename over the log locks the new file first and keeps that lock for the run, and a file that
// someone else put under the log's name is locked for the run when it is opened for writing: the
// file under the name is locked at every moment.
//
// The class is defined by concern: opening and handles here (posix_file_system.cpp), reads,
// writes and syncs (file_transfers.cpp), renames and removals (file_renames.cpp), name matching
// (name_resolution.cpp), temporaries (temporaries.cpp) and the lock (run_lock.cpp).
class PosixFileSystem final : public platform::FileSystem {
 public:
  struct Resolved {
    std::string path;
    bool exists = false;  // false: the last component was not found and is given in lower case
    std::optional<platform::FileFailure> failure;
  };

  PosixFileSystem() = default;
  ~PosixFileSystem() override;  // closes any handle still open, and the lock's descriptors
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Located locate(std::string_view name) override;
  Looked status(const std::string& path) override;
  Looked status(int handle) override;
  Opened open(const std::string& path, How how) override;
  Opened create_temporary(const std::string& target, std::uint32_t mode) override;
  Transfer read(int handle, std::span<char> into) override;
  Transfer read_at(int handle, std::uint64_t offset, std::span<char> into) override;
  Transfer write(int handle, std::string_view bytes) override;
  Transfer write_at(int handle, std::uint64_t offset, std::string_view bytes) override;
  std::optional<platform::FileFailure> truncate(int handle, std::uint64_t length) override;
  std::optional<platform::FileFailure> sync(int handle, Sync how) override;
  std::optional<platform::FileFailure> set_owner(int handle, std::uint32_t owner,
                                                 std::uint32_t group, std::uint32_t mode) override;
  std::optional<platform::FileFailure> close(int handle) override;
  Renamed rename(const std::string& from, const std::string& to, Over over) override;
  std::optional<platform::FileFailure> remove(const std::string& path) override;
  void sync_directory(const std::string& path) override;
  bool may_replace(const std::string& target, std::uint32_t owner) override;
  FileTime now() override;
  std::optional<platform::FileFailure> lock(std::string_view name) override;
  platform::FailureCause failure_cause() const override { return cause_; }

 private:
  // Keeps the account of a failure about to be returned (errno_failures.cpp): the file `path`
  // ("" when not known here), or with kDirectory the directory it is in, and the errno value
  // behind the failure where errno still holds one of its kind. Gives `failure` back.
  platform::FileFailure note_failure(
      platform::FileFailure failure, const std::string& path,
      platform::FailureCause::Subject subject = platform::FailureCause::Subject::kFile);
  // The failure of the system call just made (errno), about the file `path`.
  platform::FileFailure note_errno(const std::string& path);

  // Matches `name` against the existing entries (see the class comment); the last name matched
  // in the current directory is remembered while the directory stays as it was.
  Resolved resolve_name(std::string_view name);

  // The path a handle was opened by, or nullptr for a handle this file system did not give
  // (such a handle is never passed to the system: it may be another part's descriptor).
  const std::string* path_of(int handle) const noexcept;
  // The failure of a call given such a handle.
  platform::FileFailure unknown_handle();
  Opened remember(int fd, const std::string& path);

  struct ResolvedHere {
    std::string name;
    struct stat directory;  // the current directory when `name` was matched
    Resolved resolved;
  };
  std::optional<ResolvedHere> resolved_here_;

  std::map<int, std::string> handles_;  // the open descriptors and the paths they were opened by

  // The run's lock: an flock on the log's own inode, held on a descriptor kept open until the
  // process ends. Where the log is missing as yet, `fd` is -1 until a rename puts a file under
  // its name (that file is locked before it takes the name) or an open for writing makes it.
  struct RunLock {
    std::string target;  // the log's path, symbolic links followed
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool nfs = false;  // an exclusive lock there needs a descriptor open for writing
  };
  // Locks the file `path`, whose status is `at`, for the run, unless it is already the locked
  // one: kLocked when another process holds its lock.
  std::optional<platform::FileFailure> lock_for_run(const std::string& path, const struct stat& at);
  // Whether `target` is the log the run has locked.
  bool is_run_log(const std::string& target) const noexcept {
    return run_lock_ && run_lock_->target == target;
  }
  // The lock failure of the log `path`, whose holder is `holder` where known.
  platform::FileFailure locked_by(const std::string& path, std::optional<long> holder);
  std::optional<RunLock> run_lock_;
  std::vector<int> locks_;  // descriptors of the lock files taken, held until the end

  platform::FailureCause cause_;  // of the last failure returned
};

}  // namespace posix
