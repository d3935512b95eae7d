// Bytes read and written by handle, files cut, synchronised and given their owner.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"

namespace posix {

using platform::FileFailure;

namespace {

// Reads until `into` is full or the file ends: from the descriptor's offset, or from `offset`.
platform::FileSystem::Transfer read_all(int fd, std::span<char> into,
                                        std::optional<std::uint64_t> offset) {
  // Counts the bytes already in `into`. It is returned on failure too, so a caller learns how much
  // of the buffer is valid when an error comes after some bytes have arrived.
  std::size_t done = 0;
  while (done < into.size()) {
    char* const to = into.data() + done;
    const std::size_t left = into.size() - done;
    // One call may give fewer bytes than asked, so each round asks only for the rest. With an
    // offset of 100 and 40 bytes done, the next pread starts at 140; pread leaves the descriptor's
    // own offset alone, while read moves it on by itself.
    const ssize_t got =
        offset ? ::pread(fd, to, left, static_cast<off_t>(*offset + done)) : ::read(fd, to, left);
    if (got < 0) {
      // An interrupted call has transferred nothing, so the same request is repeated with `done`
      // unchanged.
      if (errno == EINTR) continue;
      return {.bytes = done, .failure = failure_for_errno(errno)};
    }
    // The end of the file is no failure: the caller sees it as a count smaller than the buffer.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {.bytes = done, .failure = std::nullopt};
}

}  // namespace

platform::FileSystem::Transfer PosixFileSystem::read(int handle, std::span<char> into) {
  const std::string* const path = path_of(handle);
  // The handle is used as the descriptor itself, so one without a path is turned away before any
  // system call is made on it.
  if (path == nullptr) return {.bytes = 0, .failure = unknown_handle()};
  const Transfer read = read_all(handle, into, std::nullopt);
  if (read.failure) note_failure(*read.failure, *path);
  return read;
}

platform::FileSystem::Transfer PosixFileSystem::read_at(int handle, std::uint64_t offset,
                                                        std::span<char> into) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return {.bytes = 0, .failure = unknown_handle()};
  const Transfer read = read_all(handle, into, offset);
  if (read.failure) note_failure(*read.failure, *path);
  return read;
}

platform::FileSystem::Transfer PosixFileSystem::write(int handle, std::string_view bytes) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return {.bytes = 0, .failure = unknown_handle()};
  const Transfer written = detail::write_all(handle, bytes);
  if (written.failure) note_failure(*written.failure, *path);
  return written;
}

platform::FileSystem::Transfer PosixFileSystem::write_at(int handle, std::uint64_t offset,
                                                         std::string_view bytes) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return {.bytes = 0, .failure = unknown_handle()};
  const Transfer written = detail::write_all(handle, bytes, offset);
  if (written.failure) note_failure(*written.failure, *path);
  return written;
}

std::optional<FileFailure> PosixFileSystem::truncate(int handle, std::uint64_t length) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return unknown_handle();
  // Only the path is passed, so the error comes from errno: a call that may change errno must not
  // be put between the failed one and this.
  if (detail::truncate_retrying(handle, length) != 0) return note_errno(*path);
  return std::nullopt;
}

std::optional<FileFailure> PosixFileSystem::sync(int handle, Sync how) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return unknown_handle();
  bool done = false;
  // The helpers report differently, two with 0 for success and two with true; `done` brings them
  // to one meaning.
  switch (how) {
    case Sync::kAll:
      done = detail::sync_retrying(handle) == 0;
      break;
    case Sync::kData:
      done = detail::sync_retrying(handle, true) == 0;
      break;
    case Sync::kStartWriteBack:
      done = detail::start_write_back(handle);
      break;
    case Sync::kWriteBack:
      done = detail::write_back(handle);
      break;
  }
  if (!done) return note_errno(*path);
  return std::nullopt;
}

std::optional<FileFailure> PosixFileSystem::set_owner(int handle, std::uint32_t owner,
                                                      std::uint32_t group, std::uint32_t mode) {
  const std::string* const path = path_of(handle);
  if (path == nullptr) return unknown_handle();
  // Only root may give a file another owner, and an owner only a group of its own: a file that
  // has them already is not asked to, so that an owner's own new file is no failure.
  struct stat status {};
  // A failed fstat counts as a different owner, so fchown is still tried and its error is the one
  // reported.
  const bool same_owner =
      ::fstat(handle, &status) == 0 && status.st_uid == owner && status.st_gid == group;
  if (!same_owner && ::fchown(handle, owner, group) != 0) return note_errno(*path);
  // The mode is set last, since a change of owner can clear the set-user-ID and set-group-ID bits.
  // If this fails, a new owner already given stays.
  if (::fchmod(handle, static_cast<mode_t>(mode)) != 0) return note_errno(*path);
  return std::nullopt;
}

}  // namespace posix
