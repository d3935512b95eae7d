// The file system of the operating system: name matching, errno kinds, the crash-safe rewrite.
#include "posix/posix_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace posix {

using platform::FileFailure;

FileFailure failure_for_errno(int error_code) noexcept {
  switch (error_code) {
    case EACCES:
    case EPERM:
      return FileFailure::kAccessDenied;
    case EROFS:
      return FileFailure::kWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file may not grow: it takes fewer bytes than written, as on a full disk
      return FileFailure::kDiskFull;
    case ENOENT:
      return FileFailure::kFileNotFound;
    case EISDIR:
    case ENXIO:  // a FIFO with no reader, a socket
      return FileFailure::kNotAFile;
    case ENOTDIR:
      return FileFailure::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return FileFailure::kTooManyOpenFiles;
    case ENOMEM:
      return FileFailure::kNotEnoughMemory;
    case EIO:
      return FileFailure::kDataError;
    case EXDEV:
      return FileFailure::kNotSameDevice;
    default:
      return FileFailure::kOtherFileSystemError;
  }
}

namespace {

// The file system type of NFS, as statfs gives it.
constexpr decltype(statfs::f_type) kNfsMagic = 0x6969;

// Symbolic links followed at the last component of a replaced file before giving up.
constexpr int kMaxLinks = 40;

platform::FileSystem::Opened failed(int error_code) {
  return {.handle = -1, .failure = failure_for_errno(error_code)};
}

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

std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The directory part of a path: "" for the current directory.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int fsync_retrying(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Writes all of `bytes` at the descriptor's offset, or at `offset` when one is given: the bytes
// taken, and the failure that stopped it (a write that takes nothing counts as a full disk).
platform::FileSystem::Transfer write_all(int fd, std::string_view bytes,
                                         std::optional<std::size_t> offset = std::nullopt) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const char* const from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    const ssize_t put = offset ? ::pwrite(fd, from, left, static_cast<off_t>(*offset + done))
                               : ::write(fd, from, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      return {.bytes = done,
              .failure = put < 0 ? failure_for_errno(errno) : FileFailure::kDiskFull};
    }
    done += static_cast<std::size_t>(put);
  }
  return {.bytes = done, .failure = std::nullopt};
}

// Opens without waiting (a FIFO would wait for its other end) and only a regular file; the
// descriptor, or -1 with the failure in `failure`.
int open_regular(const std::string& path, int flags, std::optional<FileFailure>& failure,
                 mode_t mode = 0) {
  const int fd = open_retrying(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    // Where a file is created, a missing entry is a missing directory (or a link into one).
    failure = errno == ENOENT && (flags & O_CREAT) != 0 ? FileFailure::kPathNotFound
                                                        : failure_for_errno(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    failure = S_ISREG(status.st_mode) ? failure_for_errno(errno) : FileFailure::kNotAFile;
    ::close(fd);
    return -1;
  }
  // Reads and writes of a regular file never wait anyway; the flag is cleared for clarity.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A failure to write into a directory, where rewriting the file in place may still work.
bool is_denied(int error_code) noexcept {
  return error_code == EACCES || error_code == EPERM || error_code == EROFS;
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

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

// The first index at which `a` and `b` (of one length) differ, or their length: compared a
// chunk at a time with memcmp, then within the chunk that differs.
std::size_t first_difference(std::string_view a, std::string_view b) noexcept {
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  while (i + kChunk <= a.size() && std::memcmp(a.data() + i, b.data() + i, kChunk) == 0)
    i += kChunk;
  while (i < a.size() && a[i] == b[i]) ++i;
  return i;
}

// One past the last index at which `a` and `b` (of one length) differ; `from` is the first.
std::size_t end_of_difference(std::string_view a, std::string_view b, std::size_t from) noexcept {
  constexpr std::size_t kChunk = 64;
  std::size_t end = a.size();
  while (end >= from + kChunk &&
         std::memcmp(a.data() + end - kChunk, b.data() + end - kChunk, kChunk) == 0) {
    end -= kChunk;
  }
  while (end > from && a[end - 1] == b[end - 1]) --end;
  return end;
}

// Whether two states of a directory have the same entries, as far as its times tell.
bool same_state(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool not_later(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// The time now on the clock file times are taken from.
struct timespec time_now() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Names beside `target`: its temporaries and its lock start with "." and the target's name.
std::string hidden_prefix(const std::string& target) {
  std::string name = ".";
  name.append(base_name(target)).append(".");
  return name;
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

// Whether `entry` is a temporary of `target` as temporary_beside names them (or as earlier
// versions named the one temporary: the prefix and "new").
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

// Removes the temporaries of `target` that stopped runs left; only the holder of the target's
// lock calls this, and no other process writes temporaries of it meanwhile.
void clear_temporaries(const std::string& target) {
  const std::string directory = directory_of(target);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_temporary_of(entry->d_name, target)) left.emplace_back(entry->d_name);
  }
  for (const std::string& name : left) ::unlink(join(directory, name).c_str());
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

// Creates a temporary that is to replace `target` under a name of its own: an existing entry
// of that name (another writer's file, a planted link) is never opened. Returns -1 with errno
// set on failure, and the name in `temporary`.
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

// The file a name leads to: symbolic links at its last component followed, up to a limit.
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

// Makes a rename in `directory` durable. The new file is in place already, so a directory that
// cannot be synchronised is not reported.
void sync_directory(const std::string& directory) {
  const int fd =
      open_retrying(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

}  // namespace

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

PosixFileSystem::~PosixFileSystem() {
  while (!files_.empty()) abandon(files_.begin()->first);
  for (const int fd : locks_) ::close(fd);
}

platform::FileSystem::Opened PosixFileSystem::open(std::string_view name, OpenMode mode) {
  if (mode == OpenMode::kReplace) {
    if (const std::optional<Opened> kept = open_kept(name)) return *kept;
  }
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) return {.handle = -1, .failure = resolved.failure};
  switch (mode) {
    case OpenMode::kRead: {
      std::optional<FileFailure> failure;
      const int fd = open_regular(resolved.path, O_RDONLY, failure);
      if (fd < 0) return {.handle = -1, .failure = failure};
      struct stat status {};
      Opened opened = remember(fd);
      if (::fstat(fd, &status) == 0) opened.length = static_cast<std::uint64_t>(status.st_size);
      return opened;
    }
    case OpenMode::kAppend: {
      std::optional<FileFailure> failure;
      const int fd = open_regular(resolved.path, O_WRONLY | O_APPEND | O_CREAT, failure, 0666);
      if (fd < 0) return {.handle = -1, .failure = failure};
      // Sent in one write at close: a kill can then only fall before or after the append,
      // never leave part of it (a record header cut short would break the lines after it).
      const Opened opened = remember(fd);
      start_gathering(files_[opened.handle], 0);
      return opened;
    }
    case OpenMode::kReplace: {
      const Opened opened = open_replace(resolved.path);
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

platform::FileSystem::Opened PosixFileSystem::open_replace(const std::string& path) {
  // A symbolic link stays; the file it leads to is the one replaced.
  struct stat status {};
  bool exists = false;
  int error_code = 0;
  const std::optional<std::string> followed = follow_links(path, status, exists, error_code);
  if (!followed) return failed(error_code);
  const std::string& target = *followed;
  const std::string directory = directory_of(target);

  if (!exists) {
    std::string temporary;
    const int fd = create_temporary(target, temporary, 0666);
    // A link into a directory that does not exist leads nowhere a file can be made.
    if (fd < 0)
      return errno == ENOENT ? Opened{.handle = -1, .failure = FileFailure::kPathNotFound}
                             : failed(errno);
    return remember(fd, temporary, target, directory);
  }

  // The old file must be writable itself: a read-only file fails here and stays untouched, even
  // though the directory would allow renaming over it. It is opened for reading too where that
  // is allowed, so that its bytes can be compared with the new ones at close.
  if (!S_ISREG(status.st_mode)) return {.handle = -1, .failure = FileFailure::kNotAFile};
  bool readable = true;
  std::optional<FileFailure> failure;
  int old_fd = open_regular(target, O_RDWR, failure);
  if (old_fd < 0 && errno == EACCES) {
    readable = false;
    old_fd = open_regular(target, O_WRONLY, failure);
  }
  if (old_fd < 0) return {.handle = -1, .failure = failure};
  if (::fstat(old_fd, &status) != 0) {
    const int fstat_error = errno;
    ::close(old_fd);
    return failed(fstat_error);
  }
  const Opened opened = remember(old_fd, {}, target, directory);
  OpenFile& file = files_[opened.handle];
  file.undecided = true;
  file.old_readable = readable;
  file.old_owner = status.st_uid;
  file.old_group = status.st_gid;
  file.old_mode = status.st_mode & 07777;
  file.old_length = static_cast<std::size_t>(status.st_size);
  return opened;
}

void PosixFileSystem::begin_replacement(OpenFile& file) {
  file.undecided = false;
  std::string temporary;
  const int fd = create_temporary(file.target, temporary, 0600);
  if (fd >= 0) {
    struct stat made {};
    if (::fstat(fd, &made) == 0 &&
        (made.st_uid != file.old_owner || made.st_gid != file.old_group)) {
      // Only root may give the file its old owner, and an owner only a group of its own; where
      // that is refused the new file belongs to whoever runs the program, with the old bits.
      // Keeping the owner is best effort, so a refusal is not a failure of the rewrite: the
      // log is as readable to its runner as a file it made itself.
      if (::fchown(fd, file.old_owner, file.old_group) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), file.old_group);
      }
    }
    if (::fchmod(fd, file.old_mode) == 0) {
      ::close(file.fd);
      file.fd = fd;
      file.temporary = temporary;
      return;
    }
    // The new file cannot have the old one's permissions: rewrite the old one in place instead.
    ::close(fd);
    ::unlink(temporary.c_str());
  } else if (!is_denied(errno)) {
    file.write_failure = failure_for_errno(errno);
    return;
  }

  // The directory may not be written but the file may: rewrite it in place (write_in_place).
  file.in_place = true;
}

namespace {
int truncate_retrying(int fd, std::size_t length) {
  int result = 0;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result;
}
}  // namespace

void PosixFileSystem::write_in_place(OpenFile& file) {
  const std::string_view new_bytes = file.gathered;
  // Where the new bytes first differ from the old ones; from the start when the old ones cannot
  // be read.
  std::size_t from = 0;
  std::size_t got = 0;
  if (file.old_readable) {
    old_bytes_.resize(file.old_length);
    while (got < old_bytes_.size()) {
      const ssize_t count = ::pread(file.fd, old_bytes_.data() + got, old_bytes_.size() - got,
                                    static_cast<off_t>(got));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
    }
    old_bytes_.resize(got);
    const std::size_t common = std::min(got, new_bytes.size());
    from = first_difference(new_bytes.substr(0, common),
                            std::string_view(old_bytes_).substr(0, common));
  }
  // Old bytes past the new end are first overwritten with line feeds, which read as part of the
  // last line end, and only then cut off: a stop between the two leaves the new file whole.
  std::string changed(new_bytes.substr(from));
  if (file.old_length > new_bytes.size()) changed.append(file.old_length - new_bytes.size(), '\n');
  if (changed.empty()) return;
  file.write_failure = write_all(file.fd, changed, from).failure;
  if (file.write_failure) {
    // A write cut short (a full disk) is undone, so that the earlier records stay whole.
    if (from < got) (void)write_all(file.fd, std::string_view(old_bytes_).substr(from), from);
    if (file.old_readable) (void)truncate_retrying(file.fd, got);
    return;
  }
  if (file.old_length > new_bytes.size() && truncate_retrying(file.fd, new_bytes.size()) != 0)
    file.write_failure = failure_for_errno(errno);
}

bool PosixFileSystem::write_over_old(OpenFile& file) {
  if (!file.old_readable) return false;
  // One byte more than the new bytes is asked for, to see whether the old file is longer.
  old_bytes_.resize(file.gathered.size() + 1);
  std::size_t got = 0;
  while (got < old_bytes_.size()) {
    const ssize_t count =
        ::pread(file.fd, old_bytes_.data() + got, old_bytes_.size() - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;  // replaced the usual way, which reports what is wrong
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  if (got != file.gathered.size()) return false;
  old_bytes_.pop_back();

  const std::string_view new_bytes = file.gathered;
  const std::size_t from = first_difference(new_bytes, old_bytes_);
  if (from == new_bytes.size()) return true;  // the same bytes: nothing to write
  const std::size_t to = end_of_difference(new_bytes, old_bytes_, from);
  if (from / kBlock != (to - 1) / kBlock) return false;

  file.write_failure = write_all(file.fd, new_bytes.substr(from, to - from), from).failure;
  return true;
}

void PosixFileSystem::start_gathering(OpenFile& file, std::size_t expected) {
  file.gathers = true;
  file.gathered = std::move(spare_);
  file.gathered.clear();
  file.gathered.reserve(std::min(expected + kBlock, kGatherLimit));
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
      return {.bytes = done, .failure = failure_for_errno(errno)};
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {.bytes = done, .failure = std::nullopt};
}

platform::FileSystem::Transfer PosixFileSystem::write(int handle, std::string_view bytes) {
  // A rewrite of the log passes here four times a line: the file is found without a search.
  OpenFile* const found = find(handle);
  if (found == nullptr) return {.bytes = 0, .failure = FileFailure::kOtherFileSystemError};
  OpenFile& file = *found;
  if (file.write_failure) return {.bytes = 0, .failure = file.write_failure};
  if (file.gathers) {
    file.gathered.append(bytes);
    if (file.gathered.size() >= kGatherLimit && !file.in_place) [[unlikely]] {
      if (file.undecided) begin_replacement(file);
      // Bytes written in place wait for the end, which writes only what changed.
      if (!file.in_place) {
        file.whole = false;
        if (const auto failure = flush(file)) return {.bytes = 0, .failure = failure};
      }
    }
    return {.bytes = bytes.size(), .failure = std::nullopt};
  }
  const Transfer written = write_all(file.fd, bytes);
  file.write_failure = written.failure;
  return written;
}

std::optional<FileFailure> PosixFileSystem::flush(OpenFile& file) {
  if (!file.write_failure) file.write_failure = write_all(file.fd, file.gathered).failure;
  file.gathered.clear();
  return file.write_failure;
}

std::optional<FileFailure> PosixFileSystem::close(int handle) {
  const auto found = files_.find(handle);
  if (found == files_.end()) return FileFailure::kOtherFileSystemError;
  OpenFile file = std::move(found->second);
  forget(found);
  const std::optional<FileFailure> failure = commit(file);
  // The gathered bytes' room serves the next file: the next tick's rewrite.
  if (file.gathered.capacity() > spare_.capacity()) spare_ = std::move(file.gathered);
  return failure;
}

std::optional<FileFailure> PosixFileSystem::commit(OpenFile& file) {
  const bool from_kept = file.kept;
  if (file.kept) {
    file.kept = false;
    if (!file.write_failure && update_kept(file)) {
      if (file.write_failure) {
        kept_.reset();
        ::close(file.fd);
        return file.write_failure;
      }
      if (::close(file.fd) != 0 && errno != EINTR) {
        kept_.reset();
        return failure_for_errno(errno);
      }
      return std::nullopt;
    }
    // No write of that kind makes the change: the file is replaced the usual way.
    kept_.reset();
  }
  if (file.undecided && !file.write_failure) {
    // The kept bytes are the old file's: it is not read back to be compared.
    if (!from_kept && write_over_old(file)) {
      if (file.write_failure) {
        ::close(file.fd);
        return file.write_failure;
      }
      return keep(file);
    }
    begin_replacement(file);
  }
  if (file.in_place && !file.write_failure) {
    write_in_place(file);
  } else if (file.gathers && !file.write_failure) {
    file.write_failure = write_all(file.fd, file.gathered).failure;
  }

  if (file.temporary.empty()) {
    if (file.write_failure) {
      ::close(file.fd);
      return file.write_failure;
    }
    return keep(file);
  }

  // The temporary takes the old file's place only once all of it is on the disk.
  std::optional<FileFailure> failure = file.write_failure;
  if (!failure && fsync_retrying(file.fd) != 0) failure = failure_for_errno(errno);
  // Kept and closed before the rename, which a failure to close it stops.
  if (failure) {
    ::close(file.fd);
  } else {
    failure = keep(file);
  }
  if (!failure && ::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    failure = failure_for_errno(errno);
  }
  if (failure) {
    kept_.reset();
    ::unlink(file.temporary.c_str());
    return failure;
  }
  sync_directory(file.directory);
  if (kept_) kept_->changed_by = time_now();  // the rename is a change of the file too
  return std::nullopt;
}

std::optional<platform::FileSystem::Opened> PosixFileSystem::open_kept(std::string_view name) {
  if (!kept_ || kept_->name != name) return std::nullopt;
  // Opened for reading too where that is allowed, for a rewrite in place that may need it.
  bool readable = true;
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;  // a FIFO put there never waits
  int fd = open_retrying(kept_->path, O_RDWR | kFlags);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = open_retrying(kept_->path, O_WRONLY | kFlags);
  }
  if (fd < 0) {
    const int error_code = errno;
    kept_.reset();
    // Gone (renamed, removed): the name is matched anew. Any other failure is the open's.
    if (error_code == ENOENT) return std::nullopt;
    return failed(error_code);
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != kept_->device ||
      now.st_ino != kept_->inode || static_cast<std::size_t>(now.st_size) != kept_->bytes.size() ||
      !not_later(now.st_mtim, kept_->changed_by) || !not_later(now.st_ctim, kept_->changed_by)) {
    // Another file, or changed by someone else since: opened and compared anew.
    ::close(fd);
    kept_.reset();
    return std::nullopt;
  }
  const Opened opened = remember(fd, {}, kept_->target, kept_->directory);
  OpenFile& file = files_[opened.handle];
  file.kept = true;
  file.undecided = true;
  file.old_readable = readable;
  file.old_owner = now.st_uid;
  file.old_group = now.st_gid;
  file.old_mode = now.st_mode & 07777;
  file.old_length = kept_->bytes.size();
  file.name = kept_->name;
  file.path = kept_->path;
  start_gathering(file, file.old_length);
  return opened;
}

bool PosixFileSystem::update_kept(OpenFile& file) {
  if (!file.whole) return false;
  const std::string_view new_bytes = file.gathered;
  const std::string_view old_bytes = kept_->bytes;
  const std::size_t common = std::min(new_bytes.size(), old_bytes.size());
  const std::size_t from =
      first_difference(new_bytes.substr(0, common), old_bytes.substr(0, common));
  if (from == common && new_bytes.size() == old_bytes.size()) return true;  // the same bytes
  // One past the last byte written: the end of the difference, or of the longer of the two.
  const std::size_t to = new_bytes.size() == old_bytes.size()
                             ? end_of_difference(new_bytes, old_bytes, from)
                             : std::max(new_bytes.size(), old_bytes.size());
  if (from / kBlock != (to - 1) / kBlock) return false;
  const bool shorter = new_bytes.size() < old_bytes.size();
  if (shorter && (new_bytes.empty() || new_bytes.back() != '\n')) return false;

  std::string_view changed = new_bytes.substr(from, std::min(to, new_bytes.size()) - from);
  std::string padded;
  if (shorter) {
    padded.assign(changed);
    padded.append(old_bytes.size() - new_bytes.size(), '\n');
    changed = padded;
  }
  file.write_failure = write_all(file.fd, changed, from).failure;
  if (!file.write_failure && shorter && truncate_retrying(file.fd, new_bytes.size()) != 0)
    file.write_failure = failure_for_errno(errno);
  if (file.write_failure) {
    // A write cut short (a full disk) is undone: the old bytes and length are put back.
    (void)write_all(file.fd, old_bytes.substr(from, std::min(to, old_bytes.size()) - from), from);
    (void)truncate_retrying(file.fd, old_bytes.size());
    return true;
  }
  kept_->changed_by = time_now();
  kept_->bytes.swap(file.gathered);  // the old bytes' room serves the next file
  return true;
}

std::optional<FileFailure> PosixFileSystem::keep(OpenFile& file) {
  kept_.reset();
  struct stat status {};
  if (file.whole && !file.name.empty() && ::fstat(file.fd, &status) == 0) {
    kept_ = Kept{.name = file.name,
                 .path = file.path,
                 .target = file.target,
                 .directory = file.directory,
                 .device = status.st_dev,
                 .inode = status.st_ino,
                 .changed_by = time_now(),
                 .bytes = std::move(file.gathered)};
    file.gathered = std::string();
  }
  // Linux closes the descriptor even when close is interrupted.
  if (::close(file.fd) != 0 && errno != EINTR) {
    kept_.reset();
    return failure_for_errno(errno);
  }
  return std::nullopt;
}

void PosixFileSystem::abandon(int handle) noexcept {
  const auto found = files_.find(handle);
  if (found == files_.end()) return;
  ::close(found->second.fd);
  if (!found->second.temporary.empty()) ::unlink(found->second.temporary.c_str());
  forget(found);
}

// The lock is an flock on a file of its own beside the log (the log's name with "." before it
// and ".lock" after it), made once and never removed or replaced: the log itself is replaced by
// renames on every rewrite, and a lock on the file a name led to earlier would not stop a
// process that opens the new one. The system drops an flock when the process dies. On NFS,
// Linux carries out flock as a byte-range lock of the whole file on the server (unless the
// mount says local_lock=flock or all), so other machines see it too; an exclusive lock there
// needs the file open for writing, so on NFS it is. Where the lock file cannot be made (a directory
// that may not be written, where nothing can be renamed over the log either) the log itself is
// locked. Where locks do not work at all (no lock service), the run goes on without one.
std::optional<FileFailure> PosixFileSystem::lock(std::string_view name) {
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) return std::nullopt;  // the append that follows reports it
  struct stat status {};
  bool exists = false;
  int error_code = 0;
  const std::optional<std::string> target = follow_links(resolved.path, status, exists, error_code);
  // Nothing is made beside what is no file (a link to a device leads into /dev): the open that
  // follows refuses it.
  if (!target || (exists && !S_ISREG(status.st_mode))) return std::nullopt;
  const std::string lock_path = join(directory_of(*target), hidden_prefix(*target).append("lock"));
  // Opened for reading only where that is enough: a file open for writing would keep its
  // file system from being made read-only while the run goes on.
  bool beside = true;
  std::string locked_path = lock_path;
  int fd = open_retrying(lock_path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0 && exists) {
    beside = false;
    locked_path = *target;
    std::optional<FileFailure> failure;
    fd = open_regular(*target, O_RDONLY, failure);
  }
  if (fd < 0) return std::nullopt;
  struct statfs where {};
  if (::fstatfs(fd, &where) == 0 && where.f_type == kNfsMagic) {
    const int writable = open_retrying(locked_path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (writable >= 0) {
      ::close(fd);
      fd = writable;
    }
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? std::optional(FileFailure::kLocked) : std::nullopt;
  }
  locks_.push_back(fd);
  // Temporaries left by runs that were stopped: no other writer of the log can be at work now.
  if (beside) clear_temporaries(*target);
  return std::nullopt;
}

std::optional<FileFailure> PosixFileSystem::cut_back(std::string_view name,
                                                     std::optional<std::uint64_t> length) {
  const Resolved resolved = resolve_name(name);
  if (resolved.failure) return resolved.failure;
  if (!resolved.exists) return std::nullopt;
  const int done = length ? ::truncate(resolved.path.c_str(), static_cast<off_t>(*length))
                          : ::unlink(resolved.path.c_str());
  if (done != 0) return failure_for_errno(errno);
  return std::nullopt;
}

}  // namespace posix
