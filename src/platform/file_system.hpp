// The file system's primitives: names matched, files opened, read and written at offsets, cut,
// synchronised, renamed and locked, with failures mapped to kinds. How a file is changed safely
// is the file layer's choice (files/file_store.hpp), made of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The kinds of failure the file layer turns into run-time error numbers.
enum class FileFailure : std::uint8_t {
  // failures of the file system itself
  kFileNotFound,
  kPathNotFound,
  kTooManyOpenFiles,
  kAccessDenied,
  kNotEnoughMemory,
  kNotSameDevice,
  kOtherFileSystemError,
  kNotAFile,  // a directory, device, FIFO or socket where a file is wanted
  kLocked,    // another process holds the file's lock
  // conditions of the device under it
  kDiskFull,  // fewer bytes taken than were written
  kWriteProtected,
  kDriveNotReady,
  kDataError,  // read, write, seek, media or sector fault
  kGeneralFailure,
  kOtherDeviceCondition,
};

// What a failure concerned and why, as far as the file system can tell: carried with the run-time
// error to the one line that explains it to the user.
struct FailureCause {
  enum class Subject : std::uint8_t { kNone, kFile, kDirectory };
  enum class Access : std::uint8_t { kOpen, kRead, kWrite, kLock };
  // kNotAFile: what the name led to instead.
  enum class Found : std::uint8_t { kUnknown, kDirectory, kFifo, kDevice, kSocket };

  std::optional<FileFailure> failure;
  Subject subject = Subject::kNone;
  Access access = Access::kOpen;
  std::string path;    // the file, or the directory (an absolute path), as the system reached it
  int error_code = 0;  // the system's error number (an errno value) behind `failure`; 0: none
  Found found = Found::kUnknown;
  std::optional<long> holder;  // kLocked: the process that holds the lock, when it is known
};

// Paths handed to the calls below are the ones `locate` gives (relative to the current
// directory, or absolute); handles are the ones the opens give. Every call that fails keeps an
// account of it for failure_cause.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A moment on the clock file times are kept by, in nanoseconds.
  using FileTime = std::int64_t;

  struct Located {
    std::string path;     // the name as matched: a missing last component in lower case
    std::string target;   // the file `path` leads to, symbolic links at its end followed
    bool exists = false;  // whether `target` is there
    std::optional<FileFailure> failure;
  };
  // Matches `name`, relative to the current directory, against the existing entries: the file
  // system decides how letter case is matched.
  virtual Located locate(std::string_view name) = 0;

  struct Status {
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t length = 0;
    std::uint64_t links = 1;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;  // the permission bits
    FileTime modified = 0;
    FileTime changed = 0;  // the status's own change: a rename, a new owner
  };
  struct Looked {
    Status status;
    std::optional<FileFailure> failure;
  };
  // The file at `path` (links followed), or open at `handle`.
  virtual Looked status(const std::string& path) = 0;
  virtual Looked status(int handle) = 0;

  enum class Access : std::uint8_t {
    kRead,
    kWrite,
    kReadWrite,
    kWriteReadIfAllowed,  // for writing, and for reading too where the file lets this user
  };
  struct How {
    Access access = Access::kRead;
    bool create = false;  // made empty where missing (as the only open that may make a file)
    bool append = false;  // sequential writes go to the end of the file
  };
  struct Opened {
    int handle = -1;
    std::optional<FileFailure> failure;
    std::string path;       // create_temporary: the name it made
    Status status;          // open: the file's status when it was opened
    bool readable = false;  // open: the handle reads too
  };
  // Only regular files are opened: anything else fails at once with kNotAFile, and no open waits
  // (for the other end of a FIFO, say). A failure to make a missing file is the directory's.
  // A path that is to reach the run's log is the `target` that locate gave.
  // Where the run's lock (see lock) is held on the file at `path` and a file someone else put
  // there is opened for writing, that file is locked for the run instead, or the open fails with
  // kLocked when another process holds it.
  virtual Opened open(const std::string& path, How how) = 0;
  // Makes a new file, open for reading and writing, beside `target` under a name this program
  // can tell as its own, with the permission bits `mode`; a name that is taken is never used.
  virtual Opened create_temporary(const std::string& target, std::uint32_t mode) = 0;

  struct Transfer {
    std::size_t bytes = 0;
    std::optional<FileFailure> failure;
  };
  // Reads up to into.size() bytes from where the last read ended; 0 bytes at the end.
  virtual Transfer read(int handle, std::span<char> into) = 0;
  // Reads up to into.size() bytes from `offset`, fewer only at the end.
  virtual Transfer read_at(int handle, std::uint64_t offset, std::span<char> into) = 0;
  // Writes all of the bytes after the last write (at the end of an `append` file); fewer bytes
  // taken than given is reported as kDiskFull.
  virtual Transfer write(int handle, std::string_view bytes) = 0;
  // Writes all of the bytes at `offset`, in one call to the system where it takes them all.
  virtual Transfer write_at(int handle, std::uint64_t offset, std::string_view bytes) = 0;
  // Sets the file's length.
  virtual std::optional<FileFailure> truncate(int handle, std::uint64_t length) = 0;

  enum class Sync : std::uint8_t {
    kAll,             // data and status, with a journal commit of its own
    kData,            // the data and what is needed to read it back
    kStartWriteBack,  // starts writing the data to the disk; does not wait
    // Writes the data to the disk and waits for it, without a journal commit of its own: a
    // journalling file system commits the blocks and length it was given before any later
    // change of its status (a rename, a cut), so those never reach the disk without it.
    kWriteBack,
  };
  virtual std::optional<FileFailure> sync(int handle, Sync how) = 0;
  // Gives the file `owner`, `group` and the permission bits `mode`.
  virtual std::optional<FileFailure> set_owner(int handle, std::uint32_t owner, std::uint32_t group,
                                               std::uint32_t mode) = 0;
  // Linux closes the descriptor even when close fails; a failure here is a failure to write.
  virtual std::optional<FileFailure> close(int handle) = 0;

  struct Renamed {
    std::optional<FileFailure> failure;
    bool name_taken = false;  // kOnlyIfFree and `to` exists
    // The directory refused the rename though it lets the file be written (sticky, another
    // user's), or `to` is a mount point of its own (a file bind-mounted over it).
    bool refused = false;
  };
  enum class Over : std::uint8_t { kReplace, kOnlyIfFree };
  // Puts the file `from` under the name `to`. Where the run's lock is held on the file at `to`,
  // `from` is locked first, so that the file under the name is locked at every moment, and the
  // rename fails with kLocked where another process holds it.
  virtual Renamed rename(const std::string& from, const std::string& to, Over over) = 0;
  virtual std::optional<FileFailure> remove(const std::string& path) = 0;
  // Makes the renames in the directory of `path` durable; nothing is reported.
  virtual void sync_directory(const std::string& path) = 0;

  // Whether a new file this process makes beside `target` can take the place of a file of
  // `owner` with that owner: the process is that owner or privileged, and the directory lets it
  // rename over the file (a sticky directory lets only the owners do that).
  virtual bool may_replace(const std::string& target, std::uint32_t owner) = 0;
  // The time now on the clock of the file times.
  virtual FileTime now() = 0;

  // Keeps the file `name` for this process until it ends: while it is kept, the same call in
  // another process fails with kLocked, by whatever path it names the file (links, another
  // user's view of it), and so does a replacement of it there (see open and rename). The lock
  // outlives replacements of the file and is dropped by the system when the process dies,
  // however it dies. Where the lock cannot be had for a reason of the file's own, nothing is
  // reported: the open that follows reports it.
  virtual std::optional<FileFailure> lock(std::string_view name) = 0;

  // What the last failure any call reported concerned; an implementation that cannot tell gives
  // an empty cause, and the message then names the file the program asked for.
  virtual FailureCause failure_cause() const { return {}; }
};

}  // namespace platform
