// System calls of the file system retried after interruptions, and paths.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace posix::detail {

std::string join(std::string_view directory, std::string_view name);
// The directory part of a path: "" for the current directory.
std::string directory_of(const std::string& path);

// The system calls again after an interruption.
int open_retrying(const std::string& path, int flags, mode_t mode = 0);
int truncate_retrying(int fd, std::uint64_t length);
// fsync, or with `data_only` fdatasync, again after an interruption.
int sync_retrying(int fd, bool data_only = false);
// Writes the file's bytes to the disk and waits for them, without a journal commit of its own: a
// journalling file system commits the blocks and length they were given before any later change
// of its metadata (a rename, a cut), so those never reach the disk without these bytes.
bool write_back(int fd);
// Starts writing the file's bytes to the disk without waiting for them: a write_back a second
// later then finds them written and does not sleep.
bool start_write_back(int fd);
// Whether a sticky `directory` keeps this user from renaming over a file of `owner`: only the
// file's owner, the directory's owner and a privileged user may.
bool rename_refused(const std::string& directory, uid_t owner);

// Writes all of `bytes` at the descriptor's offset, or at `offset` when one is given: the bytes
// taken, and the failure that stopped it (a write that takes nothing counts as a full disk).
platform::FileSystem::Transfer write_all(int fd, std::string_view bytes,
                                         std::optional<std::uint64_t> offset = std::nullopt);

// Opens without waiting (a FIFO would wait for its other end) and only a regular file; the
// descriptor, or -1 with the failure in `failure`.
int open_regular(const std::string& path, int flags, std::optional<platform::FileFailure>& failure,
                 mode_t mode = 0, struct stat* opened = nullptr);

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The time now on the clock file times are taken from.
struct timespec time_now() noexcept;

}  // namespace posix::detail
