// The file system: open, read, write and close files by name, with failures mapped to kinds.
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  enum class OpenMode : std::uint8_t {
    kRead,     // an existing file, from its start
    kAppend,   // created empty when missing; writes go to its end
    kReplace,  // new contents for the whole file, put in place when it is closed
  };

  struct Opened {
    int handle = -1;
    std::optional<FileFailure> failure;
    std::uint64_t length = 0;  // of a kRead file, when it was opened
  };
  struct Transfer {
    std::size_t bytes = 0;
    std::optional<FileFailure> failure;
  };

  // `name` is relative to the current directory; the file system decides how letter case is
  // matched. Only regular files are opened: anything else fails at once with kNotAFile, and no
  // open waits (for the other end of a FIFO, say).
  virtual Opened open(std::string_view name, OpenMode mode) = 0;
  // Reads up to into.size() bytes; 0 bytes at the end of the file.
  virtual Transfer read(int handle, std::span<char> into) = 0;
  // Writes the bytes; fewer bytes taken than given is reported as kDiskFull. An implementation
  // may hold the bytes of a kAppend or kReplace file until close, which then reports a failure to
  // write them.
  virtual Transfer write(int handle, std::string_view bytes) = 0;
  // Writes bytes of a kReplace file that the caller knows to be the same as those at the same
  // place in the file the last kReplace file of this name became (it wrote them there itself,
  // and they are the start of both). An implementation that still holds that file's bytes, and
  // sees the file unchanged since, need not copy or compare them; any other takes them as write
  // does.
  virtual Transfer write_unchanged(int handle, std::string_view bytes) {
    return write(handle, bytes);
  }
  // Closes the file. A kReplace file's contents reach the file here: bytes that differ from the
  // old ones only inside one 512-byte block of a file of the same length are written over them
  // (one write, no sync); any other change goes to a new file that is synchronised and renamed
  // over the old one (readied by prepare, where it was). On a failure the old file stays as it
  // was.
  virtual std::optional<FileFailure> close(int handle) = 0;
  // Closes a file without completing it: a kReplace file is dropped and the old file stays.
  virtual void abandon(int handle) noexcept = 0;

  // Readies the change that the next kReplace file of `name` is expected to make: `start` then
  // `rest` are its bytes. A change of that kind that alters the file's length cannot be one
  // write over the old bytes that a power cut leaves whole, so the part of it that must reach the
  // disk first is done here, ahead of time (for a longer file a new file written to the disk, to
  // be renamed over the old one by that kReplace file, or line feeds added and synchronised where
  // the file must be written in place), and the part that must wait for the change's bytes to
  // reach the disk is done at the next call (the cut of a shorter file, whose kReplace file left
  // line feeds up to the old length, read as part of the last line end). A kReplace file with
  // other bytes drops what was readied. Failures are not reported: the change then takes its
  // usual way and reports them there.
  virtual void prepare(std::string_view name, std::string_view start, std::string_view rest) {
    (void)name;
    (void)start;
    (void)rest;
  }

  // Keeps the file `name` for this process until it ends: while it is kept, the same call in
  // another process fails with kLocked, by whatever path it names the file (links, another
  // user's view of it), and so does a kReplace file of it there. The lock outlives replacements
  // of the file and is dropped by the system when the process dies, however it dies.
  virtual std::optional<FileFailure> lock(std::string_view name) = 0;

  // Cuts the file `name` matches back to `length` bytes (an append drops what follows the data's
  // end first), or removes it when `length` is nullopt; a missing file is left missing.
  virtual std::optional<FileFailure> cut_back(std::string_view name,
                                              std::optional<std::uint64_t> length) = 0;

  // What the last failure any call reported concerned; an implementation that cannot tell gives
  // an empty cause, and the message then names the file the program asked for.
  virtual FailureCause failure_cause() const { return {}; }
};

}  // namespace platform
