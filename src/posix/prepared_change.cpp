// A change of the kept file's length readied in the wait before its rewrite, and finished after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"
#include "posix/temporaries.hpp"

namespace posix {

namespace {

bool write_all_failed(int fd, std::string_view bytes,
                      std::optional<std::size_t> offset = std::nullopt) {
  return detail::write_all(fd, bytes, offset).failure.has_value();
}

bool not_later(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

void PosixFileSystem::drop_prepared() noexcept {
  if (!prepared_) return;
  ::unlink(prepared_->temporary.c_str());
  prepared_.reset();
}

bool PosixFileSystem::written_in_place(nlink_t links, uid_t owner,
                                       const std::string& directory) const {
  const uid_t user = ::geteuid();
  return links > 1 || (user != 0 && user != owner) || detail::rename_refused(directory, owner);
}

void PosixFileSystem::finish_cut() {
  if (!pending_cut_) return;
  const std::size_t length = *pending_cut_;
  pending_cut_.reset();
  if (!kept_) return;
  const int fd = detail::open_retrying(kept_->path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat now {};
  // The line feeds read as the last line end already: where the cut cannot be made the file
  // stays as it is, and the next rewrite compares it anew. They are on the disk before the cut
  // is asked for, so no commit of the cut finds the old bytes there.
  const bool cut = fd >= 0 && ::fstat(fd, &now) == 0 && now.st_ino == kept_->inode &&
                   now.st_dev == kept_->device &&
                   static_cast<std::size_t>(now.st_size) == kept_->bytes.size() &&
                   detail::write_back(fd) && detail::truncate_retrying(fd, length) == 0;
  if (fd >= 0) ::close(fd);
  if (!cut) {
    kept_.reset();
    return;
  }
  kept_->bytes.resize(length);
  kept_->changed_by = detail::time_now();
}

void PosixFileSystem::prepare(std::string_view name, std::string_view start,
                              std::string_view rest) {
  finish_cut();
  drop_prepared();
  shorter_readied_ = false;
  if (!kept_ || kept_->name != name) return;
  const std::size_t new_size = start.size() + rest.size();
  const std::size_t old_size = kept_->bytes.size();
  if (new_size == old_size) return;
  // Shorter: written in place at the tick, its last bytes line feeds, and cut back after their
  // sync in the wait after it (finish_cut). That costs one sync of one block, a new file more.
  if (new_size < old_size) {
    shorter_readied_ = true;
    return;
  }
  struct stat status {};
  if (::stat(kept_->path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_ino != kept_->inode || status.st_dev != kept_->device ||
      static_cast<std::size_t>(status.st_size) != old_size ||
      !not_later(status.st_mtim, kept_->changed_by) ||
      !not_later(status.st_ctim, kept_->changed_by))
    return;  // changed by someone else: the rewrite compares it anew

  if (!written_in_place(status.st_nlink, status.st_uid, kept_->directory)) {
    std::string temporary;
    const int fd = detail::create_temporary(kept_->target, temporary, 0600);
    if (fd >= 0) {
      std::string bytes;
      bytes.reserve(new_size);
      bytes.append(start);
      bytes.append(rest);
      struct stat made {};
      const bool same_owner =
          ::fstat(fd, &made) == 0 && made.st_uid == status.st_uid && made.st_gid == status.st_gid;
      const bool ready = (same_owner || ::fchown(fd, status.st_uid, status.st_gid) == 0) &&
                         ::fchmod(fd, status.st_mode & 07777) == 0 &&
                         !write_all_failed(fd, bytes) && detail::start_write_back(fd);
      // Closed now: a file open for writing would keep the file system from being made
      // read-only.
      const bool closed = ::close(fd) == 0 || errno == EINTR;
      if (ready && closed) {
        prepared_ = Prepared{
            .temporary = std::move(temporary), .target = kept_->target, .bytes = std::move(bytes)};
      } else {
        ::unlink(temporary.c_str());
      }
      return;
    }
    if (!detail::is_denied(errno)) return;
    directory_refused_ = true;
  }

  // Written in place and longer: line feeds after the last line end, which read as part of it,
  // make the file its new length now, synchronised at once, so that the rewrite is one write of
  // the same length. A power cut can find the length without them only in the moment between
  // the two.
  if (new_size < old_size || kept_->bytes.empty() || kept_->bytes.back() != '\n') return;
  const int fd = detail::open_retrying(kept_->path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat now {};
  const std::string padding(new_size - old_size, '\n');
  bool padded = ::fstat(fd, &now) == 0 && now.st_ino == kept_->inode &&
                now.st_dev == kept_->device && static_cast<std::size_t>(now.st_size) == old_size;
  if (padded && write_all_failed(fd, padding, old_size)) {
    (void)detail::truncate_retrying(fd, old_size);
    padded = false;
  }
  if (padded && detail::sync_retrying(fd, true) != 0) padded = false;
  ::close(fd);
  if (!padded) {
    kept_.reset();
    return;
  }
  kept_->bytes.append(padding);
  kept_->changed_by = detail::time_now();
}

bool PosixFileSystem::take_prepared(OpenFile& file) {
  if (!prepared_ || prepared_->target != file.target || prepared_->bytes != file.gathered) {
    drop_prepared();
    return false;
  }
  const int fd = detail::open_retrying(prepared_->temporary, O_RDONLY | O_CLOEXEC);
  // Its write-back was started a second ago: waiting for it now finds it done, and the bytes
  // are on the disk before the rename that follows.
  if (fd < 0 || !detail::write_back(fd)) {
    if (fd >= 0) ::close(fd);
    drop_prepared();
    return false;
  }
  ::close(file.fd);
  file.fd = fd;
  file.temporary = std::move(prepared_->temporary);
  file.synced = true;
  prepared_.reset();
  return true;
}

}  // namespace posix
