// The file system of the operating system: case-insensitive names and crash-safe replacement.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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

// Names are taken relative to the current directory and matched against the existing entries
// without regard to letter case (an exact match first, then the first in sorted order); a missing
// file is created under its name in lower case. The bytes of a kAppend or kReplace file are
// gathered and sent at close (a failure to write them is reported there), so an append is whole
// or absent after a kill.
//
// A kReplace file takes the old file's place at close, so the old file stays whole until then.
// Mostly it is written to a temporary beside the old file, synchronised to the disk and renamed
// over it. When the new bytes have the old file's length and differ from them only inside one
// 512-byte block (a tick of a timing run changes just the last time line), only those bytes are
// written over the old ones, in one write: a kill cannot split it, a disk writes a block whole,
// and it needs no new room on the disk. That write is left to the system to make durable (within
// its writeback interval, about 30 s on Linux): a power failure may cost the last seconds of a
// change of that kind, never the file's shape.
//
// The bytes of the file a kReplace file became are kept in memory: the next kReplace file of the
// same name is compared with them, not read back, and the bytes it is told are unchanged
// (write_unchanged) are neither copied nor compared. Its open is the one look at the file: it still
// leads to the same file, of the same length, and neither of its times is later than the end of
// the last change (a change by anyone else would give it a later time, so it is then opened and
// compared anew). The file is not kept open between changes: a file open for writing would keep
// its file system from being made read-only.
//
// A change of the length is never one write left to the writeback: a journalling file system
// may record a file's new length at its next commit, seconds before the block with the new bytes
// is written back, and a power cut between the two leaves zeros at the end (longer) or a last
// line without its end (shorter). So prepare readies a longer file in the wait before its tick:
// the new file is written and written back then (sync_file_range: the journal commits its blocks
// and length before the rename that follows), and the tick only renames it over the old one (the
// rename is left to the next commit, like a write over the old bytes: a power cut before it
// finds the old file, whole). A shorter file is written at its tick by one write of the old
// length whose last bytes are line feeds, which read as part of the last line end, and cut back
// only after they are written back, in the wait after it (the next prepare). A file that must be
// written in place (more than one link, another user's, a directory that refuses the temporary
// or the rename) is made longer in the wait before its tick with line feeds after its last line
// end, synchronised at once, so that its tick is one write of the same length. A tick that comes
// late, or a change that was not readied, takes the usual way: replaced, with its sync, at the
// tick.
//
// The class is defined by concern: opening and handles here (posix_file_system.cpp), name
// matching (name_resolution.cpp), gathering and writing over (file_writing.cpp), the kept file
// (kept_file.cpp), the replace (file_replacement.cpp, temporaries.cpp) and the lock (run_lock.cpp).
class PosixFileSystem final : public platform::FileSystem {
 public:
  struct Resolved {
    std::string path;
    bool exists = false;  // false: the last component was not found and is given in lower case
    std::optional<platform::FileFailure> failure;
  };

  PosixFileSystem() = default;
  ~PosixFileSystem() override;  // drops any file still open
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Opened open(std::string_view name, OpenMode mode) override;
  Transfer read(int handle, std::span<char> into) override;
  Transfer write(int handle, std::string_view bytes) override;
  Transfer write_unchanged(int handle, std::string_view bytes) override;
  std::optional<platform::FileFailure> close(int handle) override;
  void abandon(int handle) noexcept override;
  void prepare(std::string_view name, std::string_view start, std::string_view rest) override;
  std::optional<platform::FileFailure> lock(std::string_view name) override;
  std::optional<platform::FileFailure> cut_back(std::string_view name,
                                                std::optional<std::uint64_t> length) override;
  platform::FailureCause failure_cause() const override { return cause_; }

 private:
  // Keeps the account of a failure about to be returned (errno_failures.cpp): the file `path`
  // ("" when not known here), or with kDirectory the directory it is in, and the errno value
  // behind the failure where errno still holds one of its kind. Gives `failure` back.
  platform::FileFailure note_failure(
      platform::FileFailure failure, const std::string& path,
      platform::FailureCause::Subject subject = platform::FailureCause::Subject::kFile);

  // A kReplace file is written in one go: until it takes the old file's place nobody sees it,
  // so its bytes are gathered here and sent in large writes (a tick's rewrite of the largest log
  // would otherwise cost tens of thousands of system calls). A kAppend file gathers too.
  static constexpr std::size_t kGatherLimit = 256 * 1024;

  // Bytes of the new file and the old one may differ in one block for a write over the old ones.
  static constexpr std::size_t kBlock = 512;

  struct OpenFile {
    int fd = -1;
    std::string temporary;  // set when the file is a temporary that replaces `target` at close
    std::string target;
    std::string directory;  // of the target, made durable after the rename
    std::optional<platform::FileFailure> write_failure;
    bool gathers = false;  // kAppend and kReplace: bytes wait in `gathered` until flushed
    std::string gathered;
    // A kReplace file of an existing regular file whose way of taking its place is decided at
    // close (or when the gathered bytes grow too many): `fd` is the old file, open for writing,
    // and readable when `old_readable`. The old file's owner and permissions are kept for the
    // temporary.
    bool undecided = false;
    bool old_readable = false;
    uid_t old_owner = 0;
    gid_t old_group = 0;
    mode_t old_mode = 0;
    std::size_t old_length = 0;
    nlink_t old_links = 1;  // a log with more links is written in place, so they stay one log
    bool creates = false;   // the file was missing: its temporary takes the name only if still free
    bool in_place = false;  // the directory may not be written: the old file is written over
    // A kReplace file: the name it was opened by and the path that name led to, for the file
    // kept after it; `kept` when it is the kept file, written by comparing with its bytes.
    std::string name;
    std::string path;
    bool kept = false;
    bool whole = true;  // `gathered` holds all of the file's bytes: none were sent before close
    // The kept file: its first `unchanged` bytes are the kept bytes' own (write_unchanged), and
    // `gathered` holds what follows them.
    std::size_t unchanged = 0;
    bool synced = false;  // the temporary is a prepared one: written and synchronised already
  };

  // The file the last kReplace file became: which file it is, when it was last changed at the
  // latest, and its bytes.
  struct Kept {
    std::string name;
    std::string path;
    std::string target;
    std::string directory;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed_by {};
    std::string bytes;
  };

  // Matches `name` against the existing entries (see the class comment); the last name matched
  // in the current directory is remembered while the directory stays as it was.
  Resolved resolve_name(std::string_view name);

  // The open file of a handle, or nullptr; the last one found is kept at hand.
  OpenFile* find(int handle) noexcept;
  void forget(std::map<int, OpenFile>::iterator file);
  // Completes a file taken out of the open files: sends its bytes and, for a kReplace file, puts
  // it in the old file's place.
  std::optional<platform::FileFailure> commit(OpenFile& file);
  // Makes `file` gather its bytes, in room for about `expected` of them.
  void start_gathering(OpenFile& file, std::size_t expected);

  // Sends the gathered bytes of a kReplace file; the failure, if any, is kept in the file.
  std::optional<platform::FileFailure> flush(OpenFile& file);

  Opened open_replace(const std::string& path);
  // The kept file as a kReplace file of `name`, when the name still leads to it as it was left.
  std::optional<Opened> open_kept(std::string_view name);
  // The kept file: writes the changed bytes in one write (and cuts off what is left) where the
  // change allows that (see the class comment). False when it does not; else true, with the
  // failure, if any, in the file.
  bool update_kept(OpenFile& file);
  // Puts the kept bytes a kept file took as unchanged before its gathered ones, for a way of
  // writing it that needs all of them; kept_ must still be the kept file.
  void take_unchanged(OpenFile& file);
  // Keeps the bytes of the file just completed and closes it; the close's failure, if any.
  std::optional<platform::FileFailure> keep(OpenFile& file);
  // An undecided file: writes its changed bytes over the old ones when that is allowed (see the
  // class comment). False when it is not; else true, with the failure, if any, in the file.
  bool write_over_old(OpenFile& file);
  // An undecided file: makes the temporary that is to replace the old file the file written
  // (or, where the directory cannot be written, marks the old file to be written in place).
  // The failure, if any, is kept in the file.
  void begin_replacement(OpenFile& file);
  // A file written in place: writes the bytes from the first that differs from the old ones in
  // one write, and cuts off what is left of the old ones after that. A stop at any moment
  // leaves the old bytes or the new ones whole, as far as one write is not split. The failure,
  // if any, is kept in the file.
  void write_in_place(OpenFile& file);
  // A replace whose rename the directory refused: the old file `file.target` is written over
  // with `bytes` in place instead.
  std::optional<platform::FileFailure> rewrite_in_place(OpenFile& file, std::string bytes);
  // Keeps the file under its descriptor, the handle. `temporary` is to replace `target` at close.
  Opened remember(int fd, std::string temporary = {}, std::string target = {},
                  std::string directory = {});

  struct ResolvedHere {
    std::string name;
    struct stat directory;  // the current directory when `name` was matched
    Resolved resolved;
  };
  std::optional<ResolvedHere> resolved_here_;

  std::map<int, OpenFile> files_;
  std::optional<Kept> kept_;
  // The run's lock: an flock on the log's own inode, held on a descriptor kept open (for
  // reading only, so that the file system can still be made read-only) until the process ends.
  // Where the log is missing as yet, `fd` is -1 until the rewrite that makes it: its new file is
  // locked before it takes the name. The lock file beside the log adds the one thing the log
  // cannot give while it is missing: something to lock.
  struct RunLock {
    std::string target;  // the log's path, symbolic links followed
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool nfs = false;  // an exclusive lock there needs a descriptor open for writing
  };
  // Locks the file open at `fd` for the run, unless it is already the locked one: false when
  // another process holds its lock. `fd` stays the caller's.
  std::optional<platform::FileFailure> lock_for_run(const std::string& path, const struct stat& at);
  // Whether `target` is the log the run has locked.
  bool is_run_log(const std::string& target) const noexcept {
    return run_lock_ && run_lock_->target == target;
  }
  std::optional<RunLock> run_lock_;

  // A change readied by prepare for the kept file: a new file, written and synchronised, that
  // takes the kept file's place at the next rewrite whose bytes are these.
  struct Prepared {
    std::string temporary;
    std::string target;
    std::string bytes;
  };
  std::optional<Prepared> prepared_;
  // A shorter kept file written in place: its new bytes are followed by line feeds up to its old
  // length, to be cut off at the next prepare, once they are synchronised.
  std::optional<std::size_t> pending_cut_;
  bool directory_refused_ = false;  // a temporary beside the kept file was refused
  bool shorter_readied_ = false;    // prepare expects the next change to shorten the kept file
  // Removes the prepared file, if any.
  void drop_prepared() noexcept;
  // Cuts the kept file back to its pending length once its bytes are on the disk.
  void finish_cut();
  // Whether the file of `file` is written in place rather than replaced (see begin_replacement).
  bool written_in_place(nlink_t links, uid_t owner, const std::string& directory) const;
  // Makes the prepared file, when it holds the bytes of `file`, the temporary that replaces the
  // old file. True when it does.
  bool take_prepared(OpenFile& file);
  // The kept file written in place with a length change (see the class comment). False when the
  // change is made another way.
  bool change_length_in_place(OpenFile& file, std::size_t from, std::string_view changed,
                              std::size_t new_size);
  std::vector<int> locks_;  // descriptors of the lock files taken, held until the end
  int last_handle_ = -1;
  OpenFile* last_file_ = nullptr;
  std::string old_bytes_;  // the old file's bytes read by write_over_old, kept for their room
  std::string spare_;      // the room of the last gathered bytes, for the next file
  platform::FailureCause cause_;  // of the last failure returned
};

}  // namespace posix
