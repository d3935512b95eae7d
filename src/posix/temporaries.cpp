// The temporaries that replace a file: their names beside it, and their making.
#include "posix/temporaries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "posix/file_io.hpp"

namespace posix::detail {

namespace {

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTemporarySuffix = "new";

// A name of a temporary that is to replace `target`, beside it, unlike any other writer's:
// the process number and a number drawn anew for each try.
std::string temporary_beside(const std::string& target) {
  static std::uint32_t drawn = static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16));
  drawn = drawn * 1664525u + 1013904223u;
  char unique[32];
  std::snprintf(unique, sizeof unique, "%d-%08x.", static_cast<int>(::getpid()), drawn);
  std::string name = hidden_prefix(target);
  name.append(unique).append(kTemporarySuffix);
  return join(directory_of(target), name);
}

}  // namespace

std::string hidden_prefix(const std::string& target) {
  std::string name = ".";
  name.append(base_name(target)).append(".");
  return name;
}

bool is_temporary_of(std::string_view entry, const std::string& target) {
  const std::string prefix = hidden_prefix(target);
  if (!entry.starts_with(prefix) || !entry.ends_with(kTemporarySuffix)) return false;
  std::string_view middle = entry.substr(prefix.size());
  middle.remove_suffix(kTemporarySuffix.size());
  if (middle.empty()) return true;
  const std::size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || !middle.ends_with('.')) return false;
  for (const char c : middle.substr(0, dash))
    if (c < '0' || c > '9') return false;
  const std::string_view drawn = middle.substr(dash + 1, middle.size() - dash - 2);
  if (drawn.size() != 8) return false;
  for (const char c : drawn)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_own_temporary(const struct stat& status) noexcept {
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

int create_temporary(const std::string& target, std::string& temporary, mode_t mode) {
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    temporary = temporary_beside(target);
    const int fd =
        open_retrying(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace posix::detail
