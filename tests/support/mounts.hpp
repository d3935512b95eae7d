// Mounts made for one test and taken away after it: a small tmpfs, a bind mount made read-only.
#pragma once

#include <cstddef>
#include <filesystem>

namespace support {

// A mount made for one test and taken away after it.
class Mount {
 public:
  Mount() = default;
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // A tmpfs of `bytes` at `at`; false when this process may not mount.
  bool tmpfs(const std::filesystem::path& at, std::size_t bytes);
  // `from` seen again at `at`; false when not permitted.
  bool bind(const std::filesystem::path& from, const std::filesystem::path& at);
  // The bind mount made read-only; tried again while a file is open for writing in it (EBUSY).
  bool remount_read_only();

 private:
  std::filesystem::path at_;
};

}  // namespace support
