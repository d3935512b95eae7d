// Names matched without regard to letter case, the last match kept, and symbolic links followed.
#include "posix/name_resolution.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "posix/file_io.hpp"
#include "posix/posix_file_system.hpp"

namespace posix {

using platform::FileFailure;

using detail::DirCloser;
using detail::directory_of;
using detail::join;

namespace {

// Symbolic links followed at the last component of a replaced file before giving up.
constexpr int kMaxLinks = 40;

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string lower_cased(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// The entry of `directory` that matches `component` without regard to case: the first in sorted
// order. (An exact match has been looked for before.)
std::optional<std::string> find_entry(const std::string& directory, std::string_view component) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entry_name(entry->d_name);
    if (equal_ignoring_case(entry_name, component) && (!best || entry_name < *best)) {
      best = std::string(entry_name);
    }
  }
  return best;
}

// Matches every component of `name` against the existing entries without regard to case. A
// missing directory is a path not found; a missing last component gets its lower-case name.
PosixFileSystem::Resolved resolve(std::string_view name) {
  PosixFileSystem::Resolved resolved;
  if (name.find('\0') != std::string_view::npos) {
    resolved.failure = FileFailure::kOtherFileSystemError;  // no such name can reach the system
    return resolved;
  }
  std::vector<std::string_view> components;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (slash > start) components.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  std::string current = name.starts_with('/') ? "/" : "";
  if (components.empty()) {
    resolved.path = std::string(name);
    resolved.exists = true;
    return resolved;
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    const bool last = i + 1 == components.size();
    std::string candidate = join(current, component);
    struct stat status {};
    // "." and ".." and an exact match are taken as they are. An entry that cannot be looked at
    // is a failure: taken as it is, a name in the wrong case would look like a missing file,
    // and a log taken for missing would be made anew without its records.
    if (component == "." || component == ".." || ::lstat(candidate.c_str(), &status) == 0) {
      current = std::move(candidate);
      if (last) resolved.exists = true;
      continue;
    }
    if (errno != ENOENT) {
      resolved.failure = failure_for_errno(errno);
      return resolved;
    }
    if (std::optional<std::string> match = find_entry(current, component)) {
      current = join(current, *match);
      if (last) resolved.exists = true;
      continue;
    }
    if (!last) {
      resolved.failure = FileFailure::kPathNotFound;
      return resolved;
    }
    current = join(current, lower_cased(component));
  }
  resolved.path = std::move(current);
  return resolved;
}

// Whether two states of a directory have the same entries, as far as its times tell.
bool same_state(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

namespace detail {

std::optional<std::string> follow_links(const std::string& path, struct stat& status, bool& exists,
                                        int& error_code) {
  std::string target = path;
  exists = false;
  for (int links = 0;; ++links) {
    if (::lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        error_code = errno;
        return std::nullopt;
      }
      return target;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      return target;
    }
    if (links == kMaxLinks) {
      error_code = ELOOP;
      return std::nullopt;
    }
    const std::optional<std::string> link = read_link(target);
    if (!link) {
      error_code = errno;
      return std::nullopt;
    }
    target = link->starts_with('/') ? *link : join(directory_of(target), *link);
  }
}

}  // namespace detail

PosixFileSystem::Resolved PosixFileSystem::resolve_name(std::string_view name) {
  // A name in the current directory resolves as before while the directory's entries are as
  // they were: no entry is added, removed or renamed without changing its modification and
  // change times. This spares a look through the directory on every tick.
  if (name.empty() || name.find('/') != std::string_view::npos) return resolve(name);
  struct stat directory {};
  if (::stat(".", &directory) != 0) return resolve(name);
  if (resolved_here_ && resolved_here_->name == name &&
      same_state(resolved_here_->directory, directory)) {
    return resolved_here_->resolved;
  }
  Resolved resolved = resolve(name);
  if (resolved.exists && !resolved.failure) {
    resolved_here_ = ResolvedHere{std::string(name), directory, resolved};
  } else {
    resolved_here_.reset();
  }
  return resolved;
}

platform::FileSystem::Located PosixFileSystem::locate(std::string_view name) {
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) {
    const std::string path = resolved.path.empty() ? std::string(name) : resolved.path;
    return {.path = path,
            .target = {},
            .exists = false,
            .failure = note_failure(*resolved.failure, path)};
  }
  // A symbolic link stays; the file it leads to is the one a rewrite replaces.
  struct stat status {};
  bool exists = false;
  int error_code = 0;
  std::optional<std::string> target =
      detail::follow_links(resolved.path, status, exists, error_code);
  if (!target) {
    errno = error_code;
    return {.path = resolved.path,
            .target = {},
            .exists = false,
            .failure = note_failure(failure_for_errno(error_code), resolved.path)};
  }
  return {.path = resolved.path,
          .target = std::move(*target),
          .exists = exists,
          .failure = std::nullopt};
}

}  // namespace posix
