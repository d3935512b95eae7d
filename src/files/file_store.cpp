// Files by name on the file system's primitives: opened, read, closed and cut back by handle.
#include "files/file_store.hpp"

#include <string>
#include <utility>

namespace files {

using platform::FileFailure;
using Access = platform::FileSystem::Access;

// Abandoning erases the entry, so the loop takes the first one anew each time until the map is
// empty. Rewrites still open are dropped rather than completed, and their old files stay.
FileStore::~FileStore() {
  while (!files_.empty()) abandon(files_.begin()->first);
  drop_prepared();
  finish_cut();
}

// The file system's account is used only when it tells of this same failure; a later call, such as
// a cleanup, may have left another there. Otherwise the cause starts empty with just the kind of
// failure. A failure about a directory keeps its own path even when one is given.
platform::FileFailure FileStore::note_failure(FileFailure failure, const std::string& path) {
  platform::FailureCause cause = fs_.failure_cause();
  if (cause.failure != failure) {
    cause = {};
    cause.failure = failure;
  }
  // A failure of the file written on the way (a temporary) is told as the file's own.
  if (!path.empty() && cause.subject != platform::FailureCause::Subject::kDirectory) {
    cause.path = path;
    cause.subject = platform::FailureCause::Subject::kFile;
  }
  cause_ = std::move(cause);
  return failure;
}

FileStore::Opened FileStore::open(std::string_view name, OpenMode mode) {
  if (mode == OpenMode::kReplace) {
    const std::string kept_path = kept_ ? kept_->path : std::string();  // a failure forgets it
    // An empty result means the kept file cannot serve and the usual opening below goes on; a
    // result holding a failure ends the open here.
    if (const std::optional<Opened> kept = open_kept(name)) {
      if (kept->failure) note_failure(*kept->failure, kept_path);
      return *kept;
    }
  }
  const platform::FileSystem::Located located = fs_.locate(name);
  if (located.failure) return {.handle = -1, .failure = note_failure(*located.failure)};
  switch (mode) {
    case OpenMode::kRead: {
      const platform::FileSystem::Opened opened = fs_.open(located.path, {.access = Access::kRead});
      if (opened.failure) return {.handle = -1, .failure = note_failure(*opened.failure)};
      // Nothing is gathered for a file read, so commit does no more than close it.
      Opened result = remember(opened.handle);
      result.length = opened.status.length;
      return result;
    }
    case OpenMode::kAppend: {
      const platform::FileSystem::Opened opened =
          fs_.open(located.path, {.access = Access::kWrite, .create = true, .append = true});
      if (opened.failure) return {.handle = -1, .failure = note_failure(*opened.failure)};
      // Sent in one write at close: a kill can then only fall before or after the append,
      // never leave part of it (a record header cut short would break the lines after it).
      const Opened result = remember(opened.handle);
      OpenFile& file = files_[result.handle];
      file.appends = true;
      start_gathering(file, 0);
      return result;
    }
    case OpenMode::kReplace: {
      const Opened opened = open_replace(located);
      if (opened.failure) return {.handle = -1, .failure = note_failure(*opened.failure)};
      OpenFile& file = files_[opened.handle];
      // The name and path travel with the file so that, once it is complete, the kept file can be
      // recognised by them at the next rewrite.
      file.name = std::string(name);
      file.path = located.path;
      // A rewrite is mostly about as long as the file it replaces.
      start_gathering(file, file.undecided ? file.old.length : 0);
      return opened;
    }
  }
  return {.handle = -1, .failure = FileFailure::kOtherFileSystemError};
}

namespace {

// A short count becomes a failure even when the system reports none: 4096 bytes given and 1000
// taken is kDiskFull. Empty input passes when the call itself did not fail.
std::optional<FileFailure> whole(const platform::FileSystem::Transfer& written,
                                 std::string_view bytes) {
  if (written.failure) return written.failure;
  if (written.bytes < bytes.size()) return FileFailure::kDiskFull;
  return std::nullopt;
}

}  // namespace

std::optional<FileFailure> FileStore::put_at(int handle, std::uint64_t offset,
                                             std::string_view bytes) {
  return whole(fs_.write_at(handle, offset, bytes), bytes);
}

std::optional<FileFailure> FileStore::put(int handle, std::string_view bytes) {
  return whole(fs_.write(handle, bytes), bytes);
}

// The handle is the key in files_. Entries are erased on close and abandon, so a number the system
// gives out again starts from a fresh OpenFile.
FileStore::Opened FileStore::remember(int handle, std::string temporary, std::string target) {
  OpenFile& file = files_[handle];
  file.handle = handle;
  file.temporary = std::move(temporary);
  file.target = std::move(target);
  file.write_failure.reset();
  return {.handle = handle, .failure = std::nullopt};
}

// The last entry found is remembered, so a run of calls on one handle skips the map search. The
// pointer outlives insertions because map nodes do not move; erasing must go through forget, which
// clears it. Null for a handle that is not open.
FileStore::OpenFile* FileStore::find(int handle) noexcept {
  if (handle != last_handle_ || last_file_ == nullptr) {
    const auto found = files_.find(handle);
    if (found == files_.end()) return nullptr;
    last_handle_ = handle;
    last_file_ = &found->second;
  }
  return last_file_;
}

void FileStore::forget(std::map<int, OpenFile>::iterator file) {
  // Compared before the erase, while the entry still exists. last_handle_ may keep the old number,
  // which is why find tests the pointer too.
  if (last_file_ == &file->second) last_file_ = nullptr;
  files_.erase(file);
}

FileStore::Transfer FileStore::read(int handle, std::span<char> into) {
  OpenFile* const file = find(handle);
  if (file == nullptr) return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  Transfer got = fs_.read(file->handle, into);
  if (got.failure) note_failure(*got.failure);
  return got;
}

std::optional<FileFailure> FileStore::close(int handle) {
  const auto found = files_.find(handle);
  if (found == files_.end()) return FileFailure::kOtherFileSystemError;
  // The entry leaves the map before commit runs, so the handle is gone whether commit succeeds or
  // fails, and closing it twice gives kOtherFileSystemError.
  OpenFile file = std::move(found->second);
  forget(found);
  const std::optional<FileFailure> failure = commit(file);
  // For read and append files both paths are empty, and the file system's own path is then kept in
  // the cause.
  if (failure) note_failure(*failure, file.target.empty() ? file.path : file.target);
  // The gathered bytes' room serves the next file: the next tick's rewrite.
  if (file.gathered.capacity() > spare_.capacity()) spare_ = std::move(file.gathered);
  return failure;
}

// Gathered bytes are discarded without a commit, and a temporary is removed so that none is left
// beside the old file. An unknown handle is ignored.
void FileStore::abandon(int handle) noexcept {
  const auto found = files_.find(handle);
  if (found == files_.end()) return;
  (void)fs_.close(found->second.handle);
  if (!found->second.temporary.empty()) (void)fs_.remove(found->second.temporary);
  forget(found);
}

// A length of 0 leaves an empty file, while nullopt removes it.
std::optional<FileFailure> FileStore::cut_back(std::string_view name,
                                               std::optional<std::uint64_t> length) {
  const platform::FileSystem::Located located = fs_.locate(name);
  if (located.failure) return note_failure(*located.failure);
  if (!located.exists) return std::nullopt;
  if (!length) {
    if (const auto failure = fs_.remove(located.path)) return note_failure(*failure);
    return std::nullopt;
  }
  const platform::FileSystem::Opened opened = fs_.open(located.path, {.access = Access::kWrite});
  if (opened.failure) return note_failure(*opened.failure);
  std::optional<FileFailure> failure = fs_.truncate(opened.handle, *length);
  // Noted before the close, so that the cause is still the truncation's. The file is closed either
  // way, and a failure to close is reported only when the truncation succeeded.
  if (failure) note_failure(*failure);
  if (const auto closed = fs_.close(opened.handle); closed && !failure)
    failure = note_failure(*closed);
  return failure;
}

std::optional<FileFailure> FileStore::lock(std::string_view name) {
  const std::optional<FileFailure> failure = fs_.lock(name);
  if (failure) cause_ = fs_.failure_cause();
  return failure;
}

}  // namespace files
