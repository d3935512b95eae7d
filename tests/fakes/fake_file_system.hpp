// A file system in memory for tests: files by name, case-insensitive matching, injected faults.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace fakes {

// Names are matched like the real file system: an exact match first, then the first name in
// sorted order that matches without regard to case; a missing file is created in lower case.
// A kReplace file collects its bytes aside; close puts them in the old file's place.
class FakeFileSystem final : public platform::FileSystem {
 public:
  // The bytes of the file `name` matches, or nothing when no file matches.
  std::optional<std::string> file(std::string_view name) const;
  // Sets the bytes of the file `name` matches, or creates a file of exactly that name.
  void set_file(std::string_view name, std::string_view bytes);
  // The stored names, in sorted order.
  std::vector<std::string> names() const;
  // A read-only file cannot be opened for writing: kAccessDenied.
  void set_read_only(std::string_view name, bool read_only = true);

  // Another process keeps the file `name`: lock fails with kLocked.
  void set_locked_elsewhere(std::string_view name) { locked_elsewhere_.emplace(name); }
  // The names this process has locked, as handed to lock.
  const std::set<std::string>& locked() const { return locked_; }

  // The `nth` write from now (1: the next one) takes `bytes_taken` of its bytes and reports
  // `failure`; with no failure it is a short write that reports none.
  void fail_write(int nth, std::optional<platform::FileFailure> failure,
                  std::size_t bytes_taken = 0);
  // The `nth` read from now fails with `failure`.
  void fail_read(int nth, platform::FileFailure failure);
  // The next open fails with `failure`.
  void fail_open(platform::FileFailure failure);
  // The next close of a kReplace file fails with `failure`; the old file stays.
  void fail_commit(platform::FileFailure failure);
  // All files together, including kReplace files being written, may hold at most `bytes`: a
  // write beyond takes what fits and reports kDiskFull.
  void set_size_limit(std::optional<std::size_t> bytes) { size_limit_ = bytes; }

  // Every name handed to open, in order.
  const std::vector<std::string>& opened_names() const { return opened_names_; }
  // The size of every read asked for, in order.
  const std::vector<std::size_t>& read_sizes() const { return read_sizes_; }
  int write_count() const { return write_count_; }
  // How many of the writes came through write_unchanged (taken as any write here).
  int unchanged_count() const { return unchanged_count_; }
  std::size_t open_handles() const { return handles_.size(); }

  Opened open(std::string_view name, OpenMode mode) override;
  Transfer read(int handle, std::span<char> into) override;
  Transfer write(int handle, std::string_view bytes) override;
  Transfer write_unchanged(int handle, std::string_view bytes) override {
    ++unchanged_count_;
    return write(handle, bytes);
  }
  std::optional<platform::FileFailure> close(int handle) override;
  void abandon(int handle) noexcept override;
  std::optional<platform::FileFailure> lock(std::string_view name) override;
  std::optional<platform::FileFailure> cut_back(std::string_view name,
                                                std::optional<std::uint64_t> length) override;

 private:
  struct Handle {
    std::string name;
    OpenMode mode = OpenMode::kRead;
    std::size_t position = 0;  // kRead
    std::string pending;       // kReplace
  };
  struct WriteFault {
    int countdown = 0;
    std::optional<platform::FileFailure> failure;
    std::size_t bytes_taken = 0;
  };

  // The stored name `name` matches, if any.
  std::optional<std::string> match(std::string_view name) const;
  std::size_t total_size() const;

  std::map<std::string, std::string> files_;
  std::set<std::string> read_only_;
  std::set<std::string> locked_elsewhere_;  // names as matched, upper-cased
  std::set<std::string> locked_;
  std::map<int, Handle> handles_;
  int next_handle_ = 3;

  std::optional<WriteFault> write_fault_;
  int read_fault_countdown_ = 0;
  platform::FileFailure read_fault_ = platform::FileFailure::kDataError;
  std::optional<platform::FileFailure> open_fault_;
  std::optional<platform::FileFailure> commit_fault_;
  std::optional<std::size_t> size_limit_;

  std::vector<std::string> opened_names_;
  std::vector<std::size_t> read_sizes_;
  int write_count_ = 0;
  int unchanged_count_ = 0;
};

}  // namespace fakes
