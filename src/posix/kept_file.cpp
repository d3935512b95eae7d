// The file the last rewrite became, kept in memory: the next rewrite is compared with its bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"

namespace posix {

using platform::FileFailure;

using detail::write_all;

namespace {

bool not_later(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

std::optional<platform::FileSystem::Opened> PosixFileSystem::open_kept(std::string_view name) {
  if (!kept_ || kept_->name != name) return std::nullopt;
  // Opened for reading too where that is allowed, for a rewrite in place that may need it.
  bool readable = true;
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;  // a FIFO put there never waits
  int fd = detail::open_retrying(kept_->path, O_RDWR | kFlags);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = detail::open_retrying(kept_->path, O_WRONLY | kFlags);
  }
  if (fd < 0) {
    const int error_code = errno;
    kept_.reset();
    // Gone (renamed, removed): the name is matched anew. Any other failure is the open's.
    if (error_code == ENOENT) return std::nullopt;
    return detail::failed(error_code);
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != kept_->device ||
      now.st_ino != kept_->inode || static_cast<std::size_t>(now.st_size) != kept_->bytes.size() ||
      !not_later(now.st_mtim, kept_->changed_by) || !not_later(now.st_ctim, kept_->changed_by)) {
    // Another file, or changed by someone else since: opened and compared anew.
    ::close(fd);
    kept_.reset();
    return std::nullopt;
  }
  const Opened opened = remember(fd, {}, kept_->target, kept_->directory);
  OpenFile& file = files_[opened.handle];
  file.kept = true;
  file.undecided = true;
  file.old_readable = readable;
  file.old_owner = now.st_uid;
  file.old_group = now.st_gid;
  file.old_mode = now.st_mode & 07777;
  file.old_links = now.st_nlink;
  file.old_length = kept_->bytes.size();
  file.name = kept_->name;
  file.path = kept_->path;
  start_gathering(file, file.old_length);
  return opened;
}

bool PosixFileSystem::update_kept(OpenFile& file) {
  if (!file.whole) return false;
  // The new bytes are the kept bytes' first `prefix`, then `tail`: only the tail is compared.
  const std::size_t prefix = file.unchanged;
  const std::string_view tail = file.gathered;
  const std::string_view old_bytes = kept_->bytes;
  const std::size_t new_size = prefix + tail.size();
  const std::size_t common = std::min(new_size, old_bytes.size());
  const std::size_t from =
      prefix + detail::first_difference(tail.substr(0, common - prefix),
                                        old_bytes.substr(prefix, common - prefix));
  if (from == common && new_size == old_bytes.size()) return true;  // the same bytes
  // A change readied ahead (prepare) is the prepared file, renamed in at close.
  if (new_size != old_bytes.size() && prepared_) return false;
  // One past the last byte written: the end of the difference, or of the longer of the two.
  const std::size_t to =
      new_size == old_bytes.size()
          ? prefix + detail::end_of_difference(tail, old_bytes.substr(prefix), from - prefix)
          : std::max(new_size, old_bytes.size());
  if (from / kBlock != (to - 1) / kBlock) return false;
  const std::string_view changed = tail.substr(from - prefix, std::min(to, new_size) - from);
  if (new_size != old_bytes.size()) return change_length_in_place(file, from, changed, new_size);

  file.write_failure = write_all(file.fd, changed, from).failure;
  if (file.write_failure) {
    // A write cut short (a full disk) is undone: the old bytes are put back.
    (void)write_all(file.fd, old_bytes.substr(from, to - from), from);
    return true;
  }
  kept_->changed_by = detail::time_now();
  // Only the bytes after the unchanged ones are copied: a tick costs what it changes.
  kept_->bytes.resize(prefix);
  kept_->bytes.append(tail);
  return true;
}

bool PosixFileSystem::change_length_in_place(OpenFile& file, std::size_t from,
                                             std::string_view changed, std::size_t new_size) {
  const std::size_t old_size = kept_->bytes.size();
  const bool shorter_readied = std::exchange(shorter_readied_, false);
  // A file that can be replaced is, the usual way, where the change was not readied as below.
  const bool in_place =
      directory_refused_ || written_in_place(file.old_links, file.old_owner, file.directory);
  if (!in_place && !(shorter_readied && new_size < old_size)) return false;
  if (new_size < old_size) {
    // Shorter: the new bytes and, up to the old length, line feeds, which read as part of the
    // last line end, in one write that keeps the length; the cut waits for the next prepare,
    // after their sync, so that no state a power cut leaves has the cut without the bytes.
    const char last = !changed.empty() ? changed.back() : kept_->bytes[new_size - 1];
    if (new_size == 0 || last != '\n') return false;
    std::string padded(changed);
    padded.append(old_size - new_size, '\n');
    file.write_failure = write_all(file.fd, padded, from).failure;
    if (file.write_failure) {
      (void)write_all(file.fd, std::string_view(kept_->bytes).substr(from), from);
      return true;
    }
    kept_->bytes.replace(from, std::string::npos, padded);
    kept_->changed_by = detail::time_now();
    pending_cut_ = new_size;
    return true;
  }
  // Longer, and not readied (the tick came late): extended and synchronised at once, which
  // leaves a power cut only the moment between the two to find the new length without its bytes.
  file.write_failure = write_all(file.fd, changed, from).failure;
  if (!file.write_failure && detail::sync_retrying(file.fd, true) != 0)
    file.write_failure = failure_for_errno(errno);
  if (file.write_failure) {
    // A write cut short (a full disk) is undone: the old bytes and length are put back.
    (void)write_all(file.fd, std::string_view(kept_->bytes).substr(from), from);
    (void)detail::truncate_retrying(file.fd, old_size);
    return true;
  }
  kept_->bytes.replace(from, std::string::npos, changed);
  kept_->changed_by = detail::time_now();
  return true;
}

std::optional<FileFailure> PosixFileSystem::keep(OpenFile& file) {
  kept_.reset();
  struct stat status {};
  if (file.whole && !file.name.empty() && ::fstat(file.fd, &status) == 0) {
    kept_ = Kept{.name = file.name,
                 .path = file.path,
                 .target = file.target,
                 .directory = file.directory,
                 .device = status.st_dev,
                 .inode = status.st_ino,
                 .changed_by = detail::time_now(),
                 .bytes = std::move(file.gathered)};
    file.gathered = std::string();
  }
  // Linux closes the descriptor even when close is interrupted.
  if (::close(file.fd) != 0 && errno != EINTR) {
    kept_.reset();
    return failure_for_errno(errno);
  }
  return std::nullopt;
}

}  // namespace posix
