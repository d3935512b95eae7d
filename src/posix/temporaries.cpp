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

// The check value of a temporary's name: FNV-1a over the target's name, the process number and
// the drawn number, so that a name is known as this program's own by its digits alone.
std::uint32_t check_value(std::string_view target_name, std::string_view pid,
                          std::string_view drawn) noexcept {
  std::uint32_t hash = 2166136261u;
  const auto mix = [&hash](std::string_view part) {
    for (const char c : part) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    hash = (hash ^ 0x2Fu) * 16777619u;  // a separator, so that parts cannot shift
  };
  mix("sekundomer");
  mix(target_name);
  mix(pid);
  mix(drawn);
  return hash;
}

std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

bool is_lower_hex(std::string_view digits) noexcept {
  for (const char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string hidden_prefix(const std::string& target) {
  std::string name = ".";
  name.append(base_name(target)).append(".");
  return name;
}

std::string temporary_name(const std::string& target, int pid, std::uint32_t drawn) {
  const std::string pid_text = std::to_string(pid);
  const std::string drawn_text = hex8(drawn);
  std::string name = hidden_prefix(target);
  name.append(pid_text).append("-").append(drawn_text).append("-");
  name.append(hex8(check_value(base_name(target), pid_text, drawn_text))).append(".");
  name.append(kTemporarySuffix);
  return join(directory_of(target), name);
}

bool is_temporary_of(std::string_view entry, const std::string& target) {
  const std::string prefix = hidden_prefix(target);
  if (!entry.starts_with(prefix) || !entry.ends_with(kTemporarySuffix)) return false;
  std::string_view middle = entry.substr(prefix.size());
  middle.remove_suffix(kTemporarySuffix.size());
  // <pid>-<8 hex digits>-<8 hex digits of the check value>.
  if (!middle.ends_with('.')) return false;
  middle.remove_suffix(1);
  const std::size_t first = middle.find('-');
  const std::size_t last = middle.rfind('-');
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view pid = middle.substr(0, first);
  const std::string_view drawn = middle.substr(first + 1, last - first - 1);
  const std::string_view check = middle.substr(last + 1);
  if (pid.empty() || pid.size() > 10 || drawn.size() != 8 || check.size() != 8) return false;
  for (const char c : pid)
    if (c < '0' || c > '9') return false;
  if (!is_lower_hex(drawn) || !is_lower_hex(check)) return false;
  return check == hex8(check_value(base_name(target), pid, drawn));
}

bool is_own_temporary(const struct stat& status) noexcept {
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

int create_temporary(const std::string& target, std::string& temporary, mode_t mode) {
  // A number drawn anew for each try, so that two writers never pick one name.
  static std::uint32_t drawn = static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16));
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    drawn = drawn * 1664525u + 1013904223u;
    temporary = temporary_name(target, static_cast<int>(::getpid()), drawn);
    const int fd =
        open_retrying(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace posix::detail
