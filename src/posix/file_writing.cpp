// Bytes of an output file gathered, then sent over the old ones where only a few changed.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"

namespace posix {

using platform::FileFailure;

using detail::first_difference;
using detail::truncate_retrying;
using detail::write_all;

void PosixFileSystem::write_in_place(OpenFile& file) {
  const std::string_view new_bytes = file.gathered;
  // Where the new bytes first differ from the old ones; from the start when the old ones cannot
  // be read.
  std::size_t from = 0;
  std::size_t got = 0;
  if (file.old_readable) {
    old_bytes_.resize(file.old_length);
    while (got < old_bytes_.size()) {
      const ssize_t count = ::pread(file.fd, old_bytes_.data() + got, old_bytes_.size() - got,
                                    static_cast<off_t>(got));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
    }
    old_bytes_.resize(got);
    const std::size_t common = std::min(got, new_bytes.size());
    from = first_difference(new_bytes.substr(0, common),
                            std::string_view(old_bytes_).substr(0, common));
  }
  // Old bytes past the new end are first overwritten with line feeds, which read as part of the
  // last line end, and only then (after their sync) cut off: a stop between the two leaves the
  // new file whole.
  std::string changed(new_bytes.substr(from));
  if (file.old_length > new_bytes.size()) changed.append(file.old_length - new_bytes.size(), '\n');
  if (changed.empty()) return;
  file.write_failure = write_all(file.fd, changed, from).failure;
  if (file.write_failure) {
    // A write cut short (a full disk) is undone, so that the earlier records stay whole.
    if (from < got) (void)write_all(file.fd, std::string_view(old_bytes_).substr(from), from);
    if (file.old_readable) (void)truncate_retrying(file.fd, got);
    return;
  }
  // A change of the length reaches the disk only after the bytes: a power cut must not find a
  // longer file without its new bytes (zeros), nor a shorter one without its line feeds.
  if (file.old_length != new_bytes.size() && detail::sync_retrying(file.fd, true) != 0) {
    file.write_failure = failure_for_errno(errno);
    return;
  }
  if (file.old_length > new_bytes.size() && truncate_retrying(file.fd, new_bytes.size()) != 0)
    file.write_failure = failure_for_errno(errno);
}

bool PosixFileSystem::write_over_old(OpenFile& file) {
  if (!file.old_readable) return false;
  // One byte more than the new bytes is asked for, to see whether the old file is longer.
  old_bytes_.resize(file.gathered.size() + 1);
  std::size_t got = 0;
  while (got < old_bytes_.size()) {
    const ssize_t count =
        ::pread(file.fd, old_bytes_.data() + got, old_bytes_.size() - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;  // replaced the usual way, which reports what is wrong
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  if (got != file.gathered.size()) return false;
  old_bytes_.pop_back();

  const std::string_view new_bytes = file.gathered;
  const std::size_t from = first_difference(new_bytes, old_bytes_);
  if (from == new_bytes.size()) return true;  // the same bytes: nothing to write
  const std::size_t to = detail::end_of_difference(new_bytes, old_bytes_, from);
  if (from / kBlock != (to - 1) / kBlock) return false;

  file.write_failure = write_all(file.fd, new_bytes.substr(from, to - from), from).failure;
  return true;
}

void PosixFileSystem::start_gathering(OpenFile& file, std::size_t expected) {
  file.gathers = true;
  file.gathered = std::move(spare_);
  file.gathered.clear();
  file.gathered.reserve(std::min(expected + kBlock, kGatherLimit));
}

platform::FileSystem::Transfer PosixFileSystem::write(int handle, std::string_view bytes) {
  // A rewrite of the log passes here four times a line: the file is found without a search.
  OpenFile* const found = find(handle);
  if (found == nullptr) return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  OpenFile& file = *found;
  if (file.write_failure) return {.bytes = 0, .failure = file.write_failure};
  if (file.gathers) {
    file.gathered.append(bytes);
    if (file.gathered.size() >= kGatherLimit && !file.in_place) [[unlikely]] {
      take_unchanged(file);
      if (file.undecided) begin_replacement(file);
      // Bytes written in place wait for the end, which writes only what changed.
      if (!file.in_place) {
        file.whole = false;
        if (const auto failure = flush(file)) {
          return {.bytes = 0, .failure = note_failure(*failure, file.path)};
        }
      }
    }
    return {.bytes = bytes.size(), .failure = std::nullopt};
  }
  const Transfer written = write_all(file.fd, bytes);
  file.write_failure = written.failure;
  if (written.failure) note_failure(*written.failure, file.path);
  return written;
}

platform::FileSystem::Transfer PosixFileSystem::write_unchanged(int handle,
                                                                std::string_view bytes) {
  OpenFile* const file = find(handle);
  // Only the start of a kept file, while its bytes are at hand: then nothing needs doing.
  if (file == nullptr || !file->kept || !file->whole || file->write_failure ||
      !file->gathered.empty() || file->unchanged != 0 || !kept_ ||
      bytes.size() > kept_->bytes.size())
    return write(handle, bytes);
  file->unchanged = bytes.size();
  return {.bytes = bytes.size(), .failure = std::nullopt};
}

void PosixFileSystem::take_unchanged(OpenFile& file) {
  if (file.unchanged == 0 || !kept_) return;
  file.gathered.insert(0, kept_->bytes, 0, file.unchanged);
  file.unchanged = 0;
}

std::optional<FileFailure> PosixFileSystem::flush(OpenFile& file) {
  if (!file.write_failure) file.write_failure = write_all(file.fd, file.gathered).failure;
  file.gathered.clear();
  return file.write_failure;
}

}  // namespace posix
