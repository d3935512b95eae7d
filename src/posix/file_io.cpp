// System calls of the file system retried after interruptions, and paths.
#include "posix/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/posix_file_system.hpp"

namespace posix::detail {

using platform::FileFailure;

std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int open_retrying(const std::string& path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int truncate_retrying(int fd, std::uint64_t length) {
  int result = 0;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result;
}

int sync_retrying(int fd, bool data_only) {
  int result = 0;
  do {
    result = data_only ? ::fdatasync(fd) : ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Writes the file's bytes to the disk and waits for them: the data, and with it (a journalling
// file system commits them in order) the blocks and length they were given, reach the disk
// before the rename that follows, which is committed after them. An fsync would also wait for a
// journal commit of its own: some three sleeps of the process more than this.
bool write_back(int fd) {
  int result = 0;
  do {
    result = ::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  } while (result != 0 && errno == EINTR);
  // A file system without it: the whole sync.
  if (result != 0 && (errno == ENOSYS || errno == EINVAL || errno == ESPIPE))
    return sync_retrying(fd) == 0;
  return result == 0;
}

bool start_write_back(int fd) {
  int result = 0;
  do {
    result = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  } while (result != 0 && errno == EINTR);
  // A file system without it: write_back, later, does the whole sync.
  return result == 0 || errno == ENOSYS || errno == EINVAL || errno == ESPIPE;
}

bool rename_refused(const std::string& directory, uid_t owner) {
  struct stat status {};
  if (::stat(directory.empty() ? "." : directory.c_str(), &status) != 0) return false;
  const uid_t user = ::geteuid();
  return (status.st_mode & S_ISVTX) != 0 && user != 0 && user != owner && user != status.st_uid;
}

platform::FileSystem::Transfer write_all(int fd, std::string_view bytes,
                                         std::optional<std::uint64_t> offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const char* const from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    const ssize_t put = offset ? ::pwrite(fd, from, left, static_cast<off_t>(*offset + done))
                               : ::write(fd, from, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      return {.bytes = done,
              .failure = put < 0 ? failure_for_errno(errno) : FileFailure::kDiskFull};
    }
    done += static_cast<std::size_t>(put);
  }
  return {.bytes = done, .failure = std::nullopt};
}

int open_regular(const std::string& path, int flags, std::optional<FileFailure>& failure,
                 mode_t mode, struct stat* opened) {
  const int fd = open_retrying(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    // Where a file is created, a missing entry is a missing directory (or a link into one).
    failure = errno == ENOENT && (flags & O_CREAT) != 0 ? FileFailure::kPathNotFound
                                                        : failure_for_errno(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    failure = S_ISREG(status.st_mode) ? failure_for_errno(errno) : FileFailure::kNotAFile;
    ::close(fd);
    return -1;
  }
  // The descriptor keeps O_NONBLOCK: reads and writes of a regular file never wait anyway, and
  // clearing it would cost two calls more on every open of a tick.
  if (opened != nullptr) *opened = status;
  return fd;
}

struct timespec time_now() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace posix::detail
