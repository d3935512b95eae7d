// Mounts made for one test and taken away after it.
#include "support/mounts.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace support {

Mount::~Mount() {
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

bool Mount::tmpfs(const std::filesystem::path& at, std::size_t bytes) {
  const std::string data = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, data.c_str()) != 0) return false;
  at_ = at;
  return true;
}

bool Mount::bind(const std::filesystem::path& from, const std::filesystem::path& at) {
  if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  at_ = at;
  return true;
}

bool Mount::remount_read_only() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
      return true;
    if (errno != EBUSY) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace support
