// A rewrite put in the old file's place: a temporary synced and renamed over it, or in place.
#include <string>
#include <utility>

#include "files/file_store.hpp"

namespace files {

using platform::FileFailure;
using Access = platform::FileSystem::Access;
using Sync = platform::FileSystem::Sync;

namespace {

bool is_denied(const std::optional<FileFailure>& failure) noexcept {
  return failure == FileFailure::kAccessDenied || failure == FileFailure::kWriteProtected;
}

}  // namespace

FileStore::Opened FileStore::open_replace(const platform::FileSystem::Located& located) {
  // A symbolic link stays; the file it leads to is the one replaced.
  const std::string& target = located.target;
  if (!located.exists) {
    const platform::FileSystem::Opened made = fs_.create_temporary(target, 0666);
    if (made.failure) return {.handle = -1, .failure = made.failure};
    const Opened opened = remember(made.handle, made.path, target);
    files_[opened.handle].creates = true;
    return opened;
  }

  // The old file must be writable itself: a read-only file fails here and stays untouched, even
  // though the directory would allow renaming over it. It is opened for reading too where that
  // is allowed, so that its bytes can be compared with the new ones at close.
  const platform::FileSystem::Opened old =
      fs_.open(target, {.access = Access::kWriteReadIfAllowed});
  if (old.failure) return {.handle = -1, .failure = old.failure};
  const bool readable = old.readable;
  const Opened opened = remember(old.handle, {}, target);
  OpenFile& file = files_[opened.handle];
  file.undecided = true;
  file.old_readable = readable;
  file.old = old.status;
  return opened;
}

void FileStore::begin_replacement(OpenFile& file) {
  file.undecided = false;
  // A file of more than one link is written in place, so that its links stay one file; so is
  // another user's file (a new file would not have its owner), and one the directory would not
  // let this user rename over.
  if (written_in_place(file.old.links, file.old.owner, file.target)) {
    drop_prepared();
    file.in_place = true;
    return;
  }
  // A file readied in the wait before this rewrite: written and synchronised already.
  if (take_prepared(file)) return;
  const platform::FileSystem::Opened made = fs_.create_temporary(file.target, 0600);
  if (!made.failure) {
    // Only root may give the file its old owner, and an owner only a group of its own; where
    // that is refused the new file could not be the log it replaces, so the old one is
    // rewritten in place instead, as where it cannot have the old permissions.
    if (!fs_.set_owner(made.handle, file.old.owner, file.old.group, file.old.mode)) {
      (void)fs_.close(file.handle);
      file.handle = made.handle;
      file.temporary = made.path;
      return;
    }
    (void)fs_.close(made.handle);
    (void)fs_.remove(made.path);
  } else if (!is_denied(made.failure)) {
    file.write_failure = made.failure;
    return;
  }

  // The directory may not be written but the file may: rewrite it in place (write_in_place).
  directory_refused_ = true;
  file.in_place = true;
}

std::optional<FileFailure> FileStore::commit(OpenFile& file) {
  if (file.appends) {
    // At the end of the file, in one write.
    const std::optional<FileFailure> failure = flush(file);
    const std::optional<FileFailure> closed = fs_.close(file.handle);
    return failure ? failure : closed;
  }
  if (!file.gathers) return fs_.close(file.handle);  // a file read

  const bool from_kept = file.kept;
  if (file.kept) {
    file.kept = false;
    if (!file.write_failure && update_kept(file)) {
      if (file.write_failure) {
        kept_.reset();
        (void)fs_.close(file.handle);
        return file.write_failure;
      }
      if (const std::optional<FileFailure> closed = fs_.close(file.handle)) {
        kept_.reset();
        return closed;
      }
      return std::nullopt;
    }
    // No write of that kind makes the change: the file is replaced the usual way.
    take_unchanged(file);
    kept_.reset();
  }
  if (file.undecided && !file.write_failure) {
    // The kept bytes are the old file's: it is not read back to be compared.
    if (!from_kept && write_over_old(file)) {
      if (file.write_failure) {
        (void)fs_.close(file.handle);
        return file.write_failure;
      }
      return keep(file);
    }
    begin_replacement(file);
  }
  if (file.in_place && !file.write_failure) {
    write_in_place(file);
  } else if (!file.write_failure && !file.synced) {
    file.write_failure = put(file.handle, file.gathered);
  }

  if (file.temporary.empty()) {
    if (file.write_failure) {
      (void)fs_.close(file.handle);
      return file.write_failure;
    }
    return keep(file);
  }

  // The temporary takes the old file's place only once all of it is on the disk.
  std::optional<FileFailure> failure = file.write_failure;
  if (!failure && !file.synced) failure = fs_.sync(file.handle, Sync::kAll);
  // Kept and closed before the rename, which a failure to close it stops.
  if (failure) {
    (void)fs_.close(file.handle);
  } else {
    failure = keep(file);
  }
  platform::FileSystem::Renamed renamed;
  if (!failure) {
    // Where the file was missing, it takes the name only while the name is still free: another
    // run may have made the log meanwhile.
    renamed = fs_.rename(file.temporary, file.target,
                         file.creates ? platform::FileSystem::Over::kOnlyIfFree
                                      : platform::FileSystem::Over::kReplace);
    // A log that appeared meanwhile was made by another run, which holds it.
    failure = renamed.name_taken ? FileFailure::kLocked : renamed.failure;
  }
  if (failure) {
    std::string bytes = kept_ ? std::move(kept_->bytes) : std::string();
    kept_.reset();
    (void)fs_.remove(file.temporary);
    // A directory that refuses the rename (sticky, another owner's), or a log that is a mount
    // point itself, still lets the old file be written in place.
    if (renamed.refused && !file.creates && file.whole)
      return rewrite_in_place(file, std::move(bytes));
    return failure;
  }
  // A prepared file's rename is left to the file system's next commit, as a write over the old
  // bytes is left to its writeback: a power cut before it finds the old file, whole.
  if (!file.synced) fs_.sync_directory(file.target);
  if (kept_) kept_->changed_by = fs_.now();  // the rename is a change of the file too
  return std::nullopt;
}

std::optional<FileFailure> FileStore::rewrite_in_place(OpenFile& file, std::string bytes) {
  file.temporary.clear();
  file.gathered = std::move(bytes);
  const platform::FileSystem::Opened opened =
      fs_.open(file.target, {.access = Access::kWriteReadIfAllowed});
  if (opened.failure) return opened.failure;
  file.old_readable = opened.readable;
  file.handle = opened.handle;
  file.old = opened.status;
  file.in_place = true;
  write_in_place(file);
  if (file.write_failure) {
    (void)fs_.close(file.handle);
    return file.write_failure;
  }
  return keep(file);
}

}  // namespace files
