// A change of the kept file's length readied in the wait before its rewrite, and finished after.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/cp866.hpp"
#include "files/file_store.hpp"

namespace files {

using platform::FileFailure;
using Access = platform::FileSystem::Access;
using Sync = platform::FileSystem::Sync;

void FileStore::drop_prepared() noexcept {
  if (!prepared_) return;
  (void)fs_.remove(prepared_->temporary);
  prepared_.reset();
}

bool FileStore::written_in_place(std::uint64_t links, std::uint32_t owner,
                                 const std::string& target) {
  return links > 1 || !fs_.may_replace(target, owner);
}

void FileStore::finish_cut() {
  if (!pending_cut_) return;
  const std::size_t length = *pending_cut_;
  pending_cut_.reset();
  if (!kept_) return;
  const platform::FileSystem::Opened opened = fs_.open(kept_->path, {.access = Access::kWrite});
  // The line feeds read as the last line end already: where the cut cannot be made the file
  // stays as it is, and the next rewrite compares it anew. They are on the disk before the cut
  // is asked for, so no commit of the cut finds the old bytes there.
  bool cut = false;
  if (!opened.failure) {
    const Status& now = opened.status;
    cut = now.inode == kept_->inode && now.device == kept_->device &&
          now.length == kept_->bytes.size() && !fs_.sync(opened.handle, Sync::kWriteBack) &&
          !fs_.truncate(opened.handle, length);
    (void)fs_.close(opened.handle);
  }
  if (!cut) {
    kept_.reset();
    return;
  }
  kept_->bytes.resize(length);
  kept_->changed_by = fs_.now();
}

void FileStore::prepare(std::string_view name, std::string_view start, std::string_view rest) {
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
  const platform::FileSystem::Looked looked = fs_.status(kept_->path);
  if (looked.failure || !is_kept_as_left(looked.status))
    return;  // changed by someone else: the rewrite compares it anew
  if (!written_in_place(looked.status.links, looked.status.owner, kept_->target)) {
    if (!prepare_replacement(looked.status, start, rest)) return;
  }
  prepare_padding(start, rest);
}

bool FileStore::prepare_replacement(const Status& status, std::string_view start,
                                    std::string_view rest) {
  const platform::FileSystem::Opened made = fs_.create_temporary(kept_->target, 0600);
  if (made.failure) {
    // A directory that refuses the new file: the log is written in place from now on.
    const bool refused =
        made.failure == FileFailure::kAccessDenied || made.failure == FileFailure::kWriteProtected;
    if (refused) directory_refused_ = true;
    return refused;
  }
  std::string bytes;
  bytes.reserve(start.size() + rest.size());
  bytes.append(start);
  bytes.append(rest);
  const bool ready = !fs_.set_owner(made.handle, status.owner, status.group, status.mode) &&
                     !put(made.handle, bytes) && !fs_.sync(made.handle, Sync::kStartWriteBack);
  // Closed now: a file open for writing would keep the file system from being made read-only.
  const bool closed = !fs_.close(made.handle);
  if (ready && closed) {
    prepared_ =
        Prepared{.temporary = made.path, .target = kept_->target, .bytes = std::move(bytes)};
  } else {
    (void)fs_.remove(made.path);
  }
  return false;
}

void FileStore::prepare_padding(std::string_view start, std::string_view rest) {
  // Written in place and longer: made its new length now, behind a mark, so that the rewrite is
  // one write of the same length.
  std::string new_bytes;
  new_bytes.reserve(start.size() + rest.size());
  new_bytes.append(start).append(rest);
  if (!extends_behind_mark(kept_->bytes, new_bytes)) return;
  const platform::FileSystem::Opened opened = fs_.open(kept_->path, {.access = Access::kWrite});
  if (opened.failure) return;
  const Status& now = opened.status;
  const bool extended = now.inode == kept_->inode && now.device == kept_->device &&
                        now.length == kept_->bytes.size() &&
                        !extend_behind_mark(opened.handle, kept_->bytes, new_bytes.size());
  (void)fs_.close(opened.handle);
  if (!extended) {
    kept_.reset();
    return;
  }
  kept_->bytes.back() = core::kEofMark;
  kept_->bytes.append(new_bytes.size() - kept_->bytes.size(), kLineFeed);
  kept_->changed_by = fs_.now();
}

std::optional<FileFailure> FileStore::extend_behind_mark(int handle, std::string_view old_bytes,
                                                         std::size_t new_size) {
  const std::size_t old_size = old_bytes.size();
  const char mark[] = {core::kEofMark};
  // The mark first, on the disk before the file grows: a new length that reaches the disk
  // before its bytes (zeros) is then behind it.
  std::optional<FileFailure> failure = put_at(handle, old_size - 1, {mark, 1});
  if (failure) return failure;
  failure = fs_.sync(handle, Sync::kData);
  if (!failure) failure = put_at(handle, old_size, std::string(new_size - old_size, kLineFeed));
  if (!failure) failure = fs_.sync(handle, Sync::kData);
  // A full disk, say: the old length and line feed back.
  if (failure) put_back(handle, old_bytes);
  return failure;
}

std::optional<FileFailure> FileStore::grow_in_place(int handle, std::string_view old_bytes,
                                                    std::string_view new_bytes, std::size_t from) {
  if (const auto failure = extend_behind_mark(handle, old_bytes, new_bytes.size())) return failure;
  const std::size_t at = std::min(from, old_bytes.size() - 1);
  const std::optional<FileFailure> failure = put_at(handle, at, new_bytes.substr(at));
  if (failure) put_back(handle, old_bytes);
  return failure;
}

void FileStore::put_back(int handle, std::string_view old_bytes) {
  (void)fs_.truncate(handle, old_bytes.size());
  (void)put_at(handle, old_bytes.size() - 1, old_bytes.substr(old_bytes.size() - 1));
}

bool FileStore::take_prepared(OpenFile& file) {
  if (!prepared_ || prepared_->target != file.target || prepared_->bytes != file.gathered) {
    drop_prepared();
    return false;
  }
  const platform::FileSystem::Opened opened =
      fs_.open(prepared_->temporary, {.access = Access::kRead});
  // Its write-back was started a second ago: waiting for it now finds it done, and the bytes
  // are on the disk before the rename that follows.
  if (opened.failure || fs_.sync(opened.handle, Sync::kWriteBack)) {
    if (!opened.failure) (void)fs_.close(opened.handle);
    drop_prepared();
    return false;
  }
  (void)fs_.close(file.handle);
  file.handle = opened.handle;
  file.temporary = std::move(prepared_->temporary);
  file.synced = true;
  prepared_.reset();
  return true;
}

}  // namespace files
