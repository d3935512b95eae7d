// The file system of the operating system: files opened, read, closed and cut back by handle.
#include "posix/posix_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "posix/file_io.hpp"

namespace posix {

using platform::FileFailure;
using Subject = platform::FailureCause::Subject;

PosixFileSystem::~PosixFileSystem() {
  while (!files_.empty()) abandon(files_.begin()->first);
  drop_prepared();
  finish_cut();
  for (const int fd : locks_) ::close(fd);
  if (run_lock_ && run_lock_->fd >= 0) ::close(run_lock_->fd);
}

platform::FileSystem::Opened PosixFileSystem::open(std::string_view name, OpenMode mode) {
  if (mode == OpenMode::kReplace) {
    const std::string kept_path = kept_ ? kept_->path : std::string();  // a failure forgets it
    if (const std::optional<Opened> kept = open_kept(name)) {
      if (kept->failure) note_failure(*kept->failure, kept_path);
      return *kept;
    }
  }
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) {
    return {.handle = -1,
            .failure = note_failure(*resolved.failure,
                                    resolved.path.empty() ? std::string(name) : resolved.path)};
  }
  // A file that is not there is made in its directory: a failure to make it is the directory's.
  const Subject subject = resolved.exists ? Subject::kFile : Subject::kDirectory;
  switch (mode) {
    case OpenMode::kRead: {
      std::optional<FileFailure> failure;
      const int fd = detail::open_regular(resolved.path, O_RDONLY, failure);
      if (fd < 0) return {.handle = -1, .failure = note_failure(*failure, resolved.path)};
      struct stat status {};
      Opened opened = remember(fd);
      if (::fstat(fd, &status) == 0) opened.length = static_cast<std::uint64_t>(status.st_size);
      return opened;
    }
    case OpenMode::kAppend: {
      std::optional<FileFailure> failure;
      const int fd =
          detail::open_regular(resolved.path, O_WRONLY | O_APPEND | O_CREAT, failure, 0666);
      if (fd < 0) return {.handle = -1, .failure = note_failure(*failure, resolved.path, subject)};
      // Sent in one write at close: a kill can then only fall before or after the append,
      // never leave part of it (a record header cut short would break the lines after it).
      const Opened opened = remember(fd);
      start_gathering(files_[opened.handle], 0);
      return opened;
    }
    case OpenMode::kReplace: {
      const Opened opened = open_replace(resolved.path);
      if (opened.failure) note_failure(*opened.failure, resolved.path, subject);
      if (!opened.failure) {
        OpenFile& file = files_[opened.handle];
        file.name = std::string(name);
        file.path = resolved.path;
        // A rewrite is mostly about as long as the file it replaces.
        start_gathering(file, file.undecided ? file.old_length : 0);
      }
      return opened;
    }
  }
  return {.handle = -1, .failure = FileFailure::kOtherFileSystemError};
}

platform::FileSystem::Opened PosixFileSystem::remember(int fd, std::string temporary,
                                                       std::string target, std::string directory) {
  OpenFile& file = files_[fd];
  file.fd = fd;
  file.temporary = std::move(temporary);
  file.target = std::move(target);
  file.directory = std::move(directory);
  file.write_failure.reset();
  return {.handle = fd, .failure = std::nullopt};
}

PosixFileSystem::OpenFile* PosixFileSystem::find(int handle) noexcept {
  if (handle != last_handle_ || last_file_ == nullptr) {
    const auto found = files_.find(handle);
    if (found == files_.end()) return nullptr;
    last_handle_ = handle;
    last_file_ = &found->second;
  }
  return last_file_;
}

void PosixFileSystem::forget(std::map<int, OpenFile>::iterator file) {
  if (last_file_ == &file->second) last_file_ = nullptr;
  files_.erase(file);
}

platform::FileSystem::Transfer PosixFileSystem::read(int handle, std::span<char> into) {
  OpenFile* const file = find(handle);
  if (file == nullptr) return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::read(file->fd, into.data() + done, into.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {.bytes = done, .failure = note_failure(failure_for_errno(errno), {})};
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {.bytes = done, .failure = std::nullopt};
}

std::optional<FileFailure> PosixFileSystem::close(int handle) {
  const auto found = files_.find(handle);
  if (found == files_.end()) return FileFailure::kOtherFileSystemError;
  OpenFile file = std::move(found->second);
  forget(found);
  const std::optional<FileFailure> failure = commit(file);
  if (failure) note_failure(*failure, file.target.empty() ? file.path : file.target);
  // The gathered bytes' room serves the next file: the next tick's rewrite.
  if (file.gathered.capacity() > spare_.capacity()) spare_ = std::move(file.gathered);
  return failure;
}

void PosixFileSystem::abandon(int handle) noexcept {
  const auto found = files_.find(handle);
  if (found == files_.end()) return;
  ::close(found->second.fd);
  if (!found->second.temporary.empty()) ::unlink(found->second.temporary.c_str());
  forget(found);
}

std::optional<FileFailure> PosixFileSystem::cut_back(std::string_view name,
                                                     std::optional<std::uint64_t> length) {
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) return note_failure(*resolved.failure, resolved.path);
  if (!resolved.exists) return std::nullopt;
  const int done = length ? ::truncate(resolved.path.c_str(), static_cast<off_t>(*length))
                          : ::unlink(resolved.path.c_str());
  if (done != 0) return note_failure(failure_for_errno(errno), resolved.path);
  return std::nullopt;
}

}  // namespace posix
