// A file system in memory for tests: files as inodes under names, case-insensitive matching,
// injected faults, and a record of every change for the states a stop could leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/crash_states.hpp"
#include "platform/file_system.hpp"

namespace fakes {

// One directory, the current one, of regular files: names lead to inodes (bytes, owner, group,
// permission bits, links, times), without symbolic links (a target is its path). Names are
// matched by locate like the real file system: an exact match first, then the first name in
// sorted order that matches without regard to ASCII case; a missing name is given in lower
// case. The other calls take paths as locate gives them and match them exactly.
//
// Reads and writes of a handle share one position, as on POSIX; an `append` handle writes at the
// end. A file without a name stays while it is open. Times come from a counter that every change
// and now() move on, so a later change always has a later time. create_temporary makes names
// ".<target>.<n>.new" that are not taken.
//
// The process is user 1000 of group 1000 (set_user; 0 is privileged): a file is written only with
// the permission bits for this user, set_owner gives a file to another user only when privileged,
// and may_replace is true for a privileged process or a file's owner.
//
// Every call that changes the file system (see Call) is recorded from the last settle on, with
// the state then: crash_states() gives what a stop could leave after any of them.
class FakeFileSystem final : public platform::FileSystem {
 public:
  FakeFileSystem() { settle(); }

  // The bytes of the file `name` matches, or nothing when no file matches.
  std::optional<std::string> file(std::string_view name) const;
  // Sets the bytes of the file `name` matches (all its names), or makes a file of exactly that
  // name, owned by this process's user. Settles.
  void set_file(std::string_view name, std::string_view bytes);
  // The names in the directory, in sorted order (temporaries not renamed away among them).
  std::vector<std::string> names() const;
  // A read-only file (no write permission bits) cannot be opened for writing: kAccessDenied.
  // Made writable again, its owner may write it.
  void set_read_only(std::string_view name, bool read_only = true);
  // Gives the file `name` matches to `owner` and `group` with the permission bits `mode`.
  void set_file_owner(std::string_view name, std::uint32_t owner, std::uint32_t group,
                      std::uint32_t mode);
  // Makes `other_name` a second name of the file `name` matches (one more link). Settles.
  void add_link(std::string_view name, std::string_view other_name);
  // The process's user and group.
  void set_user(std::uint32_t user, std::uint32_t group) {
    user_ = user;
    group_ = group;
  }
  // The directory refuses new names, as a sticky directory of another user's or an unwritable
  // one would: create_temporary fails with kAccessDenied, rename is refused (kAccessDenied with
  // `refused`) and remove fails with kAccessDenied. An open may still make a missing file, and
  // may_replace does not look at the directory.
  void set_directory_refuses(bool refuses = true) { directory_refuses_ = refuses; }

  // Another process keeps the file `name`: lock fails with kLocked.
  void set_locked_elsewhere(std::string_view name);
  // The names this process has locked, as handed to lock.
  const std::set<std::string>& locked() const { return locked_; }

  // The `nth` call of write or write_at from now (1: the next one) takes `bytes_taken` of its
  // bytes and reports `failure`; with no failure it is a short write that reports none.
  void fail_write(int nth, std::optional<platform::FileFailure> failure,
                  std::size_t bytes_taken = 0);
  // The `nth` call of read or read_at from now fails with `failure`.
  void fail_read(int nth, platform::FileFailure failure);
  // The next open or create_temporary fails with `failure`.
  void fail_open(platform::FileFailure failure);
  // Whatever next puts new bytes in a file's place fails with `failure` and changes nothing:
  // the next rename, or the next write_at that starts before the end of its file's bytes
  // (over bytes it has, not after them), whichever comes first. A write_at that fail_write
  // fails is that failure instead, and the commit failure waits.
  void fail_commit(platform::FileFailure failure) { commit_fault_ = failure; }
  // All inodes together may hold at most `bytes`: a write beyond takes what fits and reports
  // kDiskFull. A truncate longer is a hole and always succeeds.
  void set_size_limit(std::optional<std::size_t> bytes) { size_limit_ = bytes; }

  // Every name handed to locate, and every path handed to open, in order.
  const std::vector<std::string>& located_names() const { return located_names_; }
  const std::vector<std::string>& opened_names() const { return opened_names_; }
  // The size of every read and read_at asked for, in order.
  const std::vector<std::size_t>& read_sizes() const { return read_sizes_; }
  // Calls of write and write_at, the failed ones too.
  int write_count() const { return write_count_; }
  std::size_t open_handles() const { return handles_.size(); }

  // The changes made since the last settle, in order.
  const std::vector<Call>& calls() const { return calls_; }
  // Takes the state now as the one on the disk and starts the record afresh.
  void settle();
  // The state at the last settle, and the state now.
  const Snapshot& settled() const { return settled_; }
  Snapshot snapshot() const;
  // The states a kill or a power cut could leave after any of the calls since the last settle.
  std::vector<CrashState> crash_states() const { return fakes::crash_states(settled_, calls_); }
  // Stops (or starts again) recording calls, for runs too long to keep them.
  void set_recording(bool recording) { recording_ = recording; }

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
  FileTime now() override { return ++clock_; }
  std::optional<platform::FileFailure> lock(std::string_view name) override;
  platform::FailureCause failure_cause() const override { return cause_; }

 private:
  static constexpr std::uint32_t kPermissionBits = 07777;
  static constexpr std::uint32_t kPrivileged = 0;  // the user who may do anything

  struct Inode {
    std::string bytes;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    std::uint64_t links = 0;
    FileTime modified = 0;
    FileTime changed = 0;
  };
  struct Handle {
    std::uint64_t inode = 0;
    Access access = Access::kRead;
    bool append = false;
    std::uint64_t position = 0;
    std::string path;  // as opened
  };
  struct WriteFault {
    int countdown = 0;
    std::optional<platform::FileFailure> failure;
    std::size_t bytes_taken = 0;
  };

  // The stored name `name` matches, if any.
  std::optional<std::string> match(std::string_view name) const;
  std::uint64_t make_inode(std::uint32_t mode);
  // Drops the inode when it has neither a name nor a handle.
  void release(std::uint64_t inode);
  bool may_write(const Inode& inode) const noexcept;
  Status status_of(std::uint64_t inode) const;
  std::size_t total_size() const;
  Handle* find(int handle);
  Transfer read_from(int handle, std::uint64_t offset, std::span<char> into, bool advance);
  Transfer write_to(int handle, std::optional<std::uint64_t> offset, std::string_view bytes);
  Opened opened(std::uint64_t inode, Access access, bool append, const std::string& path);
  void record(Call call);
  // Keeps the account of a failure about to be returned and gives it back.
  platform::FileFailure failed(
      platform::FileFailure failure, platform::FailureCause::Access access, const std::string& path,
      platform::FailureCause::Subject subject = platform::FailureCause::Subject::kFile);

  std::map<std::string, std::uint64_t> directory_;
  std::map<std::uint64_t, Inode> inodes_;
  std::uint64_t next_inode_ = 100;
  std::map<int, Handle> handles_;
  int next_handle_ = 3;
  int next_temporary_ = 1;
  FileTime clock_ = 0;
  std::uint32_t user_ = 1000;
  std::uint32_t group_ = 1000;
  bool directory_refuses_ = false;

  std::set<std::string> locked_elsewhere_;  // names as matched, upper-cased
  std::set<std::string> locked_;

  std::optional<WriteFault> write_fault_;
  int read_fault_countdown_ = 0;
  platform::FileFailure read_fault_ = platform::FileFailure::kDataError;
  std::optional<platform::FileFailure> open_fault_;
  std::optional<platform::FileFailure> commit_fault_;
  std::optional<std::size_t> size_limit_;
  platform::FailureCause cause_;

  std::vector<std::string> located_names_;
  std::vector<std::string> opened_names_;
  std::vector<std::size_t> read_sizes_;
  int write_count_ = 0;

  bool recording_ = true;
  Snapshot settled_;
  std::vector<Call> calls_;
};

}  // namespace fakes
