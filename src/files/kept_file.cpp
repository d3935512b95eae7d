// The file the last rewrite became, kept in memory: the next rewrite is compared with its bytes.
#include <algorithm>
#include <string>
#include <utility>

#include "files/byte_difference.hpp"
#include "files/file_store.hpp"

namespace files {

using platform::FileFailure;
using Access = platform::FileSystem::Access;
using Sync = platform::FileSystem::Sync;

bool FileStore::is_kept_as_left(const Status& status) const noexcept {
  return kept_ && status.regular && status.device == kept_->device &&
         status.inode == kept_->inode && status.length == kept_->bytes.size() &&
         status.modified <= kept_->changed_by && status.changed <= kept_->changed_by;
}

std::optional<FileStore::Opened> FileStore::open_kept(std::string_view name) {
  if (!kept_ || kept_->name != name) return std::nullopt;
  // Opened for reading too where that is allowed, for a rewrite in place that may need it.
  const platform::FileSystem::Opened opened =
      fs_.open(kept_->path, {.access = Access::kWriteReadIfAllowed});
  const bool readable = opened.readable;
  if (opened.failure) {
    const FileFailure failure = *opened.failure;
    kept_.reset();
    // Gone (renamed, removed), or no longer a file: the name is matched anew. Any other failure
    // is the open's.
    if (failure == FileFailure::kFileNotFound || failure == FileFailure::kNotAFile)
      return std::nullopt;
    return Opened{.handle = -1, .failure = failure};
  }
  if (!is_kept_as_left(opened.status)) {
    // Another file, or changed by someone else since: opened and compared anew.
    (void)fs_.close(opened.handle);
    kept_.reset();
    return std::nullopt;
  }
  const Opened result = remember(opened.handle, {}, kept_->target);
  OpenFile& file = files_[result.handle];
  file.kept = true;
  file.undecided = true;
  file.old_readable = readable;
  file.old = opened.status;
  file.name = kept_->name;
  file.path = kept_->path;
  start_gathering(file, file.old.length);
  return result;
}

bool FileStore::update_kept(OpenFile& file) {
  if (!file.whole) return false;
  // The new bytes are the kept bytes' first `prefix`, then `tail`: only the tail is compared.
  const std::size_t prefix = file.unchanged;
  const std::string_view tail = file.gathered;
  const std::string_view old_bytes = kept_->bytes;
  const std::size_t new_size = prefix + tail.size();
  const std::size_t common = std::min(new_size, old_bytes.size());
  const std::size_t from = prefix + first_difference(tail.substr(0, common - prefix),
                                                     old_bytes.substr(prefix, common - prefix));
  if (from == common && new_size == old_bytes.size()) return true;  // the same bytes
  // A change readied ahead (prepare) is the prepared file, renamed in at close.
  if (new_size != old_bytes.size() && prepared_) return false;
  // One past the last byte written: the end of the difference, or of the longer of the two.
  const std::size_t to =
      new_size == old_bytes.size()
          ? prefix + end_of_difference(tail, old_bytes.substr(prefix), from - prefix)
          : std::max(new_size, old_bytes.size());
  if (from / kBlock != (to - 1) / kBlock) return false;
  const std::string_view changed = tail.substr(from - prefix, std::min(to, new_size) - from);
  if (new_size != old_bytes.size()) return change_length_in_place(file, from, changed, new_size);

  file.write_failure = put_at(file.handle, from, changed);
  if (file.write_failure) {
    // A write cut short (a full disk) is undone: the old bytes are put back.
    (void)put_at(file.handle, from, old_bytes.substr(from, to - from));
    return true;
  }
  kept_->changed_by = fs_.now();
  // Only the bytes after the unchanged ones are copied: a tick costs what it changes.
  kept_->bytes.resize(prefix);
  kept_->bytes.append(tail);
  return true;
}

bool FileStore::change_length_in_place(OpenFile& file, std::size_t from, std::string_view changed,
                                       std::size_t new_size) {
  const std::size_t old_size = kept_->bytes.size();
  const bool shorter_readied = std::exchange(shorter_readied_, false);
  // A file that can be replaced is, the usual way, where the change was not readied as below.
  const bool in_place =
      directory_refused_ || written_in_place(file.old.links, file.old.owner, file.target);
  if (!in_place && !(shorter_readied && new_size < old_size)) return false;
  if (new_size < old_size) {
    // Shorter: the new bytes and, up to the old length, line feeds, which read as part of the
    // last line end, in one write that keeps the length; the cut waits for the next prepare,
    // after their sync, so that no state a power cut leaves has the cut without the bytes.
    if (new_size == 0) return false;
    const char last = !changed.empty() ? changed.back() : kept_->bytes[new_size - 1];
    if (last != kLineFeed) return false;
    std::string padded(changed);
    padded.append(old_size - new_size, kLineFeed);
    file.write_failure = put_at(file.handle, from, padded);
    if (file.write_failure) {
      (void)put_at(file.handle, from, std::string_view(kept_->bytes).substr(from));
      return true;
    }
    kept_->bytes.replace(from, std::string::npos, padded);
    kept_->changed_by = fs_.now();
    pending_cut_ = new_size;
    return true;
  }
  // Longer, and not readied (the tick came late): made its new length behind a mark now, then
  // the one write of the same length.
  std::string new_bytes = kept_->bytes.substr(0, from);
  new_bytes.append(changed);
  if (!extends_behind_mark(kept_->bytes, new_bytes)) return false;
  file.write_failure = grow_in_place(file.handle, kept_->bytes, new_bytes, from);
  if (file.write_failure) return true;
  kept_->bytes = std::move(new_bytes);
  kept_->changed_by = fs_.now();
  return true;
}

std::optional<FileFailure> FileStore::keep(OpenFile& file) {
  kept_.reset();
  if (file.whole && !file.name.empty()) {
    if (const platform::FileSystem::Looked looked = fs_.status(file.handle); !looked.failure) {
      kept_ = Kept{.name = file.name,
                   .path = file.path,
                   .target = file.target,
                   .device = looked.status.device,
                   .inode = looked.status.inode,
                   .changed_by = fs_.now(),
                   .bytes = std::move(file.gathered)};
      file.gathered = std::string();
    }
  }
  if (const std::optional<FileFailure> failure = fs_.close(file.handle)) {
    kept_.reset();
    return failure;
  }
  return std::nullopt;
}

}  // namespace files
