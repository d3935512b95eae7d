// The file system in memory: the bytes of open files, read, written, cut and synchronised, and
// their owners.
#include <algorithm>
#include <utility>

#include "fakes/fake_file_system.hpp"

namespace fakes {

using platform::FailureCause;
using platform::FileFailure;

// Shared by read and read_at, which differ in where the offset comes from and in whether the
// handle's position moves. The requested size is logged before any check, so reads that fail are
// logged too.
platform::FileSystem::Transfer FakeFileSystem::read_from(int handle, std::uint64_t offset,
                                                         std::span<char> into, bool advance) {
  read_sizes_.push_back(into.size());
  Handle* open = find(handle);
  const std::string path = open != nullptr ? open->path : std::string();
  // Each read counts down, even one on a bad handle. The fault fires when the count reaches 0 and
  // then stays off, because the first test needs a count above 0.
  if (read_fault_countdown_ > 0 && --read_fault_countdown_ == 0) {
    return {.bytes = 0, .failure = failed(read_fault_, FailureCause::Access::kRead, path)};
  }
  if (open == nullptr || open->access == Access::kWrite) {
    return {
        .bytes = 0,
        .failure = failed(FileFailure::kOtherFileSystemError, FailureCause::Access::kRead, path)};
  }
  const std::string& bytes = inodes_.at(open->inode).bytes;
  // An offset past the end is clamped to the size before the cast, so the subtraction below cannot
  // wrap and the read succeeds with 0 bytes. With 10 bytes held, offset 8 and room for 5, from is
  // 8 and count is 2.
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
  const std::size_t count = std::min(into.size(), bytes.size() - from);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
  if (advance) open->position = from + count;
  return {.bytes = count, .failure = std::nullopt};
}

platform::FileSystem::Transfer FakeFileSystem::read(int handle, std::span<char> into) {
  // An unknown handle still goes through read_from, which logs the read, counts it and reports the
  // failure.
  const Handle* open = find(handle);
  return read_from(handle, open != nullptr ? open->position : 0, into, true);
}

platform::FileSystem::Transfer FakeFileSystem::read_at(int handle, std::uint64_t offset,
                                                       std::span<char> into) {
  return read_from(handle, offset, into, false);
}

// Without an offset the bytes go to the end for an append handle, else to the handle's position.
// The result can hold both a count and a failure, since a fault or a full disk may strike after
// part of the bytes was taken.
platform::FileSystem::Transfer FakeFileSystem::write_to(int handle,
                                                        std::optional<std::uint64_t> offset,
                                                        std::string_view bytes) {
  ++write_count_;
  Handle* open = find(handle);
  if (open == nullptr || open->access == Access::kRead) {
    const std::string path = open != nullptr ? open->path : std::string();
    return {
        .bytes = 0,
        .failure = failed(FileFailure::kOtherFileSystemError, FailureCause::Access::kWrite, path)};
  }
  Inode& inode = inodes_.at(open->inode);
  const std::uint64_t at = offset ? *offset : open->append ? inode.bytes.size() : open->position;

  std::size_t taken = bytes.size();
  std::optional<FileFailure> failure;
  // Counts only writes on a usable handle. When it fires, the write is cut to bytes_taken and goes
  // on below, so those bytes really land; with no failure set it is simply a short write.
  if (write_fault_ && --write_fault_->countdown == 0) {
    taken = std::min(taken, write_fault_->bytes_taken);
    failure = write_fault_->failure;
    write_fault_.reset();
  } else if (offset && commit_fault_ && at < inode.bytes.size()) {
    // Only a positional write that starts over existing bytes meets this fault. It uses the fault
    // up and leaves the file untouched.
    return {.bytes = 0,
            .failure = failed(*std::exchange(commit_fault_, std::nullopt),
                              FailureCause::Access::kWrite, open->path)};
  }
  // Only growth needs room; overwriting is free. With limit 100, 90 used and a 40-byte file, 30
  // bytes at 30 would grow it by 20 with room for 10, so the file may reach 50 and 20 bytes are
  // taken.
  if (size_limit_ && taken > 0) {
    const std::uint64_t end = at + taken;
    const std::uint64_t growth = end > inode.bytes.size() ? end - inode.bytes.size() : 0;
    const std::size_t used = total_size();
    const std::uint64_t room = *size_limit_ > used ? *size_limit_ - used : 0;
    if (growth > room) {
      const std::uint64_t limit = inode.bytes.size() + room;
      taken = limit > at ? static_cast<std::size_t>(limit - at) : 0;
      failure = FileFailure::kDiskFull;
    }
  }
  if (taken > 0) {
    const auto from = static_cast<std::size_t>(at);
    // The resize fills a gap before the write with NULs and makes the range exist, so that replace
    // neither throws for a start past the end nor changes the length.
    if (inode.bytes.size() < from + taken) inode.bytes.resize(from + taken, '\0');
    inode.bytes.replace(from, taken, bytes.substr(0, taken));
    inode.modified = inode.changed = ++clock_;
    // Only the bytes taken are recorded, and a write that takes none leaves neither a record nor a
    // new time.
    record(Call{.kind = Call::Kind::kWrite,
                .inode = open->inode,
                .path = open->path,
                .offset = at,
                .bytes = std::string(bytes.substr(0, taken)),
                .positional = offset.has_value()});
  }
  if (!offset) open->position = at + taken;
  // Called for its side effect of setting the cause; the failure itself is returned below with the
  // count.
  if (failure) failed(*failure, FailureCause::Access::kWrite, open->path);
  return {.bytes = taken, .failure = failure};
}

platform::FileSystem::Transfer FakeFileSystem::write(int handle, std::string_view bytes) {
  return write_to(handle, std::nullopt, bytes);
}

platform::FileSystem::Transfer FakeFileSystem::write_at(int handle, std::uint64_t offset,
                                                        std::string_view bytes) {
  return write_to(handle, offset, bytes);
}

std::optional<FileFailure> FakeFileSystem::truncate(int handle, std::uint64_t length) {
  const Handle* open = find(handle);
  if (open == nullptr || open->access == Access::kRead) {
    return failed(FileFailure::kOtherFileSystemError, FailureCause::Access::kWrite,
                  open != nullptr ? open->path : std::string());
  }
  Inode& inode = inodes_.at(open->inode);
  // Works both ways: a shorter length drops the tail, a longer one adds NULs. Handle positions
  // stay where they were.
  inode.bytes.resize(static_cast<std::size_t>(length), '\0');
  inode.modified = inode.changed = ++clock_;
  record(Call{
      .kind = Call::Kind::kTruncate, .inode = open->inode, .path = open->path, .length = length});
  return std::nullopt;
}

std::optional<FileFailure> FakeFileSystem::sync(int handle, Sync how) {
  const Handle* open = find(handle);
  if (open == nullptr) {
    return failed(FileFailure::kOtherFileSystemError, FailureCause::Access::kWrite, {});
  }
  // No bytes move here. The record is what lets crash_states tell which bytes are sure, so the
  // kind of sync must be passed on unchanged.
  record(Call{.kind = Call::Kind::kSync, .inode = open->inode, .path = open->path, .sync = how});
  return std::nullopt;
}

std::optional<FileFailure> FakeFileSystem::set_owner(int handle, std::uint32_t owner,
                                                     std::uint32_t group, std::uint32_t mode) {
  const Handle* open = find(handle);
  if (open == nullptr) {
    return failed(FileFailure::kOtherFileSystemError, FailureCause::Access::kWrite, {});
  }
  Inode& inode = inodes_.at(open->inode);
  // Only a privileged process gives a file away; an owner may choose only its own group.
  if (user_ != kPrivileged &&
      (inode.owner != user_ || owner != inode.owner || (group != inode.group && group != group_))) {
    return failed(FileFailure::kAccessDenied, FailureCause::Access::kWrite, open->path);
  }
  inode.owner = owner;
  inode.group = group;
  inode.mode = mode & kPermissionBits;
  inode.changed = ++clock_;
  // Records the mode after masking, as the inode now holds it.
  record(Call{.kind = Call::Kind::kSetOwner,
              .inode = open->inode,
              .path = open->path,
              .owner = owner,
              .group = group,
              .mode = inode.mode});
  return std::nullopt;
}

}  // namespace fakes
