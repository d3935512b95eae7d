// The file system in memory.
#include "fakes/fake_file_system.hpp"

#include <algorithm>
#include <utility>

namespace fakes {

using platform::FileFailure;

namespace {

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

std::optional<std::string> FakeFileSystem::match(std::string_view name) const {
  if (const auto exact = files_.find(std::string(name)); exact != files_.end()) return exact->first;
  for (const auto& [stored, bytes] : files_) {  // sorted: the first match is the one taken
    if (equal_ignoring_case(stored, name)) return stored;
  }
  return std::nullopt;
}

std::size_t FakeFileSystem::total_size() const {
  std::size_t total = 0;
  for (const auto& [name, bytes] : files_) total += bytes.size();
  for (const auto& [handle, open] : handles_) total += open.pending.size();
  return total;
}

std::optional<std::string> FakeFileSystem::file(std::string_view name) const {
  const std::optional<std::string> stored = match(name);
  if (!stored) return std::nullopt;
  return files_.at(*stored);
}

void FakeFileSystem::set_file(std::string_view name, std::string_view bytes) {
  files_[match(name).value_or(std::string(name))] = std::string(bytes);
}

std::vector<std::string> FakeFileSystem::names() const {
  std::vector<std::string> all;
  for (const auto& [name, bytes] : files_) all.push_back(name);
  return all;
}

void FakeFileSystem::set_read_only(std::string_view name, bool read_only) {
  const std::string stored = match(name).value_or(std::string(name));
  if (read_only) {
    read_only_.insert(stored);
  } else {
    read_only_.erase(stored);
  }
}

void FakeFileSystem::fail_write(int nth, std::optional<FileFailure> failure,
                                std::size_t bytes_taken) {
  write_fault_ = WriteFault{.countdown = nth, .failure = failure, .bytes_taken = bytes_taken};
}

void FakeFileSystem::fail_read(int nth, FileFailure failure) {
  read_fault_countdown_ = nth;
  read_fault_ = failure;
}

void FakeFileSystem::fail_open(FileFailure failure) {
  open_fault_ = failure;
}

void FakeFileSystem::fail_commit(FileFailure failure) {
  commit_fault_ = failure;
}

platform::FileSystem::Opened FakeFileSystem::open(std::string_view name, OpenMode mode) {
  opened_names_.emplace_back(name);
  if (open_fault_) return {.handle = -1, .failure = std::exchange(open_fault_, std::nullopt)};
  const std::optional<std::string> stored = match(name);
  if (stored && mode != OpenMode::kRead && read_only_.contains(*stored)) {
    return {.handle = -1, .failure = FileFailure::kAccessDenied};
  }
  std::string file_name;
  if (stored) {
    file_name = *stored;
  } else {
    if (mode == OpenMode::kRead) return {.handle = -1, .failure = FileFailure::kFileNotFound};
    for (const char c : name) file_name.push_back(ascii_lower(c));
    if (mode == OpenMode::kAppend) files_[file_name];  // created empty
  }
  const int handle = next_handle_++;
  handles_[handle] = Handle{.name = file_name, .mode = mode, .position = 0, .pending = {}};
  const std::uint64_t length = mode == OpenMode::kRead ? files_[file_name].size() : 0;
  return {.handle = handle, .failure = std::nullopt, .length = length};
}

platform::FileSystem::Transfer FakeFileSystem::read(int handle, std::span<char> into) {
  read_sizes_.push_back(into.size());
  if (read_fault_countdown_ > 0 && --read_fault_countdown_ == 0) {
    return {.bytes = 0, .failure = read_fault_};
  }
  const auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.mode != OpenMode::kRead) {
    return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  }
  Handle& open = found->second;
  const std::string& bytes = files_[open.name];
  const std::size_t count =
      std::min(into.size(), bytes.size() - std::min(open.position, bytes.size()));
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(open.position), count, into.begin());
  open.position += count;
  return {.bytes = count, .failure = std::nullopt};
}

platform::FileSystem::Transfer FakeFileSystem::write(int handle, std::string_view bytes) {
  ++write_count_;
  const auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.mode == OpenMode::kRead) {
    return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  }
  Handle& open = found->second;
  std::string& into = open.mode == OpenMode::kReplace ? open.pending : files_[open.name];

  std::size_t taken = bytes.size();
  std::optional<FileFailure> failure;
  if (write_fault_ && --write_fault_->countdown == 0) {
    taken = std::min(taken, write_fault_->bytes_taken);
    failure = write_fault_->failure;
    write_fault_.reset();
  }
  if (size_limit_) {
    const std::size_t used = total_size();
    const std::size_t room = *size_limit_ > used ? *size_limit_ - used : 0;
    if (taken > room) {
      taken = room;
      failure = FileFailure::kDiskFull;
    }
  }
  into.append(bytes.substr(0, taken));
  return {.bytes = taken, .failure = failure};
}

std::optional<FileFailure> FakeFileSystem::close(int handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return FileFailure::kOtherFileSystemError;
  Handle open = std::move(found->second);
  handles_.erase(found);
  if (open.mode != OpenMode::kReplace) return std::nullopt;
  if (commit_fault_) return std::exchange(commit_fault_, std::nullopt);
  files_[open.name] = std::move(open.pending);
  return std::nullopt;
}

void FakeFileSystem::abandon(int handle) noexcept {
  handles_.erase(handle);
}

std::optional<FileFailure> FakeFileSystem::lock(std::string_view name) {
  std::string upper;
  for (const char c : name)
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (locked_elsewhere_.contains(upper)) return FileFailure::kLocked;
  locked_.emplace(name);
  return std::nullopt;
}

std::optional<platform::FileFailure> FakeFileSystem::cut_back(std::string_view name,
                                                              std::optional<std::uint64_t> length) {
  const std::optional<std::string> stored = match(name);
  if (!stored) return std::nullopt;
  if (length) {
    files_[*stored].resize(static_cast<std::size_t>(*length));
  } else {
    files_.erase(*stored);
  }
  return std::nullopt;
}

}  // namespace fakes
