// The file system of the operating system: case-insensitive names and crash-safe replacement.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace posix {

// The kind of failure an errno value stands for.
platform::FileFailure failure_for_errno(int error_code) noexcept;

// Names are taken relative to the current directory and matched against the existing entries
// without regard to letter case (an exact match first, then the first in sorted order); a missing
// file is created under its name in lower case. A kReplace file is written to a temporary beside
// the old file and renamed over it at close, so the old file stays whole until then. The bytes of
// a kAppend or kReplace file are gathered and sent at close (a failure to write them is reported
// there), so an append is whole or absent after a kill.
class PosixFileSystem final : public platform::FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override;  // drops any file still open
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Opened open(std::string_view name, OpenMode mode) override;
  Transfer read(int handle, std::span<char> into) override;
  Transfer write(int handle, std::string_view bytes) override;
  std::optional<platform::FileFailure> close(int handle) override;
  void abandon(int handle) noexcept override;
  std::optional<std::uint64_t> length(std::string_view name) override;
  std::optional<platform::FileFailure> cut_back(std::string_view name,
                                                std::optional<std::uint64_t> length) override;

 private:
  // A kReplace file is written in one go: until it takes the old file's place nobody sees it,
  // so its bytes are gathered here and sent in large writes (a tick's rewrite of the largest log
  // would otherwise cost tens of thousands of system calls). A kAppend file gathers too.
  static constexpr std::size_t kGatherLimit = 256 * 1024;

  struct OpenFile {
    int fd = -1;
    std::string temporary;  // set when the file is a temporary that replaces `target` at close
    std::string target;
    std::string directory;  // of the target, made durable after the rename
    std::optional<platform::FileFailure> write_failure;
    bool gathers = false;  // kAppend and kReplace: bytes wait in `gathered` until flushed
    std::string gathered;
  };

  // Sends the gathered bytes of a kReplace file; the failure, if any, is kept in the file.
  std::optional<platform::FileFailure> flush(OpenFile& file);

  Opened open_replace(const std::string& path);
  // Keeps the file under its descriptor, the handle. `temporary` is to replace `target` at close.
  Opened remember(int fd, std::string temporary = {}, std::string target = {},
                  std::string directory = {});

  std::map<int, OpenFile> files_;
};

}  // namespace posix
