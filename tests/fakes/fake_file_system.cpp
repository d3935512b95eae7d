// The file system in memory: names, inodes and handles, and the test's view of them.
#include "fakes/fake_file_system.hpp"

#include <algorithm>
#include <utility>

namespace fakes {

using platform::FailureCause;
using platform::FileFailure;

namespace {

// For files made by set_file or by open with create; create_temporary takes its mode from the
// caller.
constexpr std::uint32_t kNewFileMode = 0644;
constexpr std::uint32_t kOwnerWrite = 0200;
constexpr std::uint32_t kGroupWrite = 0020;
constexpr std::uint32_t kOtherWrite = 0002;
constexpr std::uint32_t kAnyWrite = kOwnerWrite | kGroupWrite | kOtherWrite;
// Every file reports this same device, so files are told apart by inode number alone.
constexpr std::uint64_t kDevice = 1;

// Changes A to Z only, whatever the locale; other bytes, including those of UTF-8 sequences, pass
// through.
char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Gives one key for all ASCII case variants of a name, so that the set of names locked elsewhere
// can be searched directly.
std::string upper_cased(std::string_view name) {
  std::string upper;
  for (const char c : name) upper.push_back(ascii_upper(c));
  return upper;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  // The sizes must be compared first, because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

// The test's view.

std::optional<std::string> FakeFileSystem::match(std::string_view name) const {
  // The exact name has to win before the scan: with README and readme both present, the scan alone
  // would answer README for either, as capitals sort first.
  if (directory_.contains(std::string(name))) return std::string(name);
  for (const auto& [stored, inode] : directory_) {  // sorted: the first match is the one taken
    if (equal_ignoring_case(stored, name)) return stored;
  }
  return std::nullopt;
}

std::optional<std::string> FakeFileSystem::file(std::string_view name) const {
  const std::optional<std::string> stored = match(name);
  if (!stored) return std::nullopt;
  // Both lookups rely on the rule that each name leads to a live inode, which release keeps by
  // never dropping one that still has links.
  return inodes_.at(directory_.at(*stored)).bytes;
}

// An existing file, matched without regard to case, keeps its stored spelling, inode, owner and
// mode; only its bytes change, so other links and open handles see them. The call ends in settle,
// which discards the calls recorded so far, so use it before the calls a test wants to examine.
void FakeFileSystem::set_file(std::string_view name, std::string_view bytes) {
  const std::optional<std::string> stored = match(name);
  std::uint64_t inode = 0;
  if (stored) {
    inode = directory_.at(*stored);
  } else {
    inode = make_inode(kNewFileMode);
    directory_[std::string(name)] = inode;
    // make_inode starts at no links; without this step release could drop a file that still has a
    // name.
    ++inodes_.at(inode).links;
  }
  Inode& file = inodes_.at(inode);
  file.bytes = bytes;
  file.modified = file.changed = ++clock_;
  settle();
}

std::vector<std::string> FakeFileSystem::names() const {
  std::vector<std::string> all;
  for (const auto& [name, inode] : directory_) all.push_back(name);
  return all;
}

void FakeFileSystem::set_read_only(std::string_view name, bool read_only) {
  const std::optional<std::string> stored = match(name);
  if (!stored) return;
  Inode& file = inodes_.at(directory_.at(*stored));
  // Not a full round trip: setting clears all three write bits, clearing gives back only the
  // owner's. Mode 0664 becomes 0444 and then 0644.
  file.mode = read_only ? file.mode & ~kAnyWrite : file.mode | kOwnerWrite;
}

// Sets the values directly, without the permission check of set_owner and without recording a
// call. An unknown name is ignored.
void FakeFileSystem::set_file_owner(std::string_view name, std::uint32_t owner, std::uint32_t group,
                                    std::uint32_t mode) {
  const std::optional<std::string> stored = match(name);
  if (!stored) return;
  Inode& file = inodes_.at(directory_.at(*stored));
  file.owner = owner;
  file.group = group;
  file.mode = mode & kPermissionBits;
  file.changed = ++clock_;
}

void FakeFileSystem::add_link(std::string_view name, std::string_view other_name) {
  const std::optional<std::string> stored = match(name);
  // Does nothing if the first name is unknown or the second is taken in exactly that spelling.
  if (!stored || directory_.contains(std::string(other_name))) return;
  const std::uint64_t inode = directory_.at(*stored);
  directory_[std::string(other_name)] = inode;
  ++inodes_.at(inode).links;
  inodes_.at(inode).changed = ++clock_;
  settle();
}

void FakeFileSystem::set_locked_elsewhere(std::string_view name) {
  // The file need not exist, and lock will refuse the name in any ASCII case.
  locked_elsewhere_.insert(upper_cased(name));
}

// Counts from the next write on a usable handle, which is number 1. A new call replaces a fault
// still waiting. For example, nth 2 with bytes_taken 3 lets one write through and cuts the next to
// at most 3 bytes.
void FakeFileSystem::fail_write(int nth, std::optional<FileFailure> failure,
                                std::size_t bytes_taken) {
  write_fault_ = WriteFault{.countdown = nth, .failure = failure, .bytes_taken = bytes_taken};
}

void FakeFileSystem::fail_read(int nth, FileFailure failure) {
  // 1 means the very next read; 0 disarms the fault.
  read_fault_countdown_ = nth;
  read_fault_ = failure;
}

void FakeFileSystem::fail_open(FileFailure failure) {
  // Hits the next open or create_temporary, whichever comes first, and is then used up.
  open_fault_ = failure;
}

// Makes the present state the starting point for crash_states. The snapshot already contains the
// effect of the recorded calls, so the two must change together: keeping the calls would apply
// them twice.
void FakeFileSystem::settle() {
  settled_ = snapshot();
  calls_.clear();
}

Snapshot FakeFileSystem::snapshot() const {
  Snapshot state;
  state.directory = directory_;
  for (const auto& [number, inode] : inodes_) state.inodes[number] = inode.bytes;
  return state;
}

// Inodes and handles.

std::uint64_t FakeFileSystem::make_inode(std::uint32_t mode) {
  // Numbers only go up and are not reused, so a record of a removed file cannot be mistaken for a
  // later one. The caller must add the name and count the link.
  const std::uint64_t number = next_inode_++;
  // Time is a counter stepped at each change, so a later change has a greater time without any
  // real clock.
  const FileTime time = ++clock_;
  inodes_[number] = Inode{.bytes = {},
                          .owner = user_,
                          .group = group_,
                          .mode = mode & kPermissionBits,
                          .links = 0,
                          .modified = time,
                          .changed = time};
  return number;
}

// Drops an inode once it has neither a name nor an open handle. Call it after the link count was
// lowered or the handle erased; earlier, it would find the file still in use and keep it.
void FakeFileSystem::release(std::uint64_t inode) {
  const auto found = inodes_.find(inode);
  if (found == inodes_.end() || found->second.links > 0) return;
  if (std::any_of(handles_.begin(), handles_.end(),
                  [&](const auto& open) { return open.second.inode == inode; })) {
    return;
  }
  inodes_.erase(found);
}

// The first class that fits decides alone, as in POSIX: with mode 0464 the owner is refused even
// if its group is the file's group, which may write.
bool FakeFileSystem::may_write(const Inode& inode) const noexcept {
  if (user_ == kPrivileged) return true;
  if (inode.owner == user_) return (inode.mode & kOwnerWrite) != 0;
  if (inode.group == group_) return (inode.mode & kGroupWrite) != 0;
  return (inode.mode & kOtherWrite) != 0;
}

// Goes by inode, so a file with two names counts once and an open file without a name still takes
// up room.
std::size_t FakeFileSystem::total_size() const {
  std::size_t total = 0;
  for (const auto& [number, inode] : inodes_) total += inode.bytes.size();
  return total;
}

// Null for a handle never given out or already closed. The pointer must not be used after close
// erases the entry.
FakeFileSystem::Handle* FakeFileSystem::find(int handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

void FakeFileSystem::record(Call call) {
  if (recording_) calls_.push_back(std::move(call));
}

// Replaces the whole cause, so nothing of an earlier failure lingers, and hands the failure back
// so that callers can set the cause and build their result in one expression.
FileFailure FakeFileSystem::failed(FileFailure failure, FailureCause::Access access,
                                   const std::string& path, FailureCause::Subject subject) {
  cause_ = FailureCause{};
  cause_.failure = failure;
  cause_.subject = subject;
  cause_.access = access;
  cause_.path = path;
  return failure;
}

// The primitives.

platform::FileSystem::Located FakeFileSystem::locate(std::string_view name) {
  // Logs every name asked for, found or not.
  located_names_.emplace_back(name);
  if (const std::optional<std::string> stored = match(name)) {
    return {.path = *stored, .target = *stored, .exists = true, .failure = std::nullopt};
  }
  // A name without a match is not a failure: it comes back in lower case as the name to create, so
  // Report.TXT gives report.txt.
  std::string lower;
  for (const char c : name) lower.push_back(ascii_lower(c));
  return {.path = lower, .target = lower, .exists = false, .failure = std::nullopt};
}

platform::FileSystem::Status FakeFileSystem::status_of(std::uint64_t number) const {
  const Inode& inode = inodes_.at(number);
  return {.regular = true,
          .device = kDevice,
          .inode = number,
          .length = inode.bytes.size(),
          .links = inode.links,
          .owner = inode.owner,
          .group = inode.group,
          .mode = inode.mode,
          .modified = inode.modified,
          .changed = inode.changed};
}

platform::FileSystem::Looked FakeFileSystem::status(const std::string& path) {
  // Takes the exact stored spelling, unlike locate, whose path is the one to pass here.
  const auto named = directory_.find(path);
  if (named == directory_.end()) {
    return {.status = {},
            .failure = failed(FileFailure::kFileNotFound, FailureCause::Access::kOpen, path)};
  }
  return {.status = status_of(named->second), .failure = std::nullopt};
}

platform::FileSystem::Looked FakeFileSystem::status(int handle) {
  // Goes through the inode, so it also works after the file was renamed or its name removed.
  const Handle* open = find(handle);
  if (open == nullptr) return {.status = {}, .failure = FileFailure::kOtherFileSystemError};
  return {.status = status_of(open->inode), .failure = std::nullopt};
}

// Shared last step of open and create_temporary. Handle numbers are not reused, so a closed one
// stays unknown. The access kept here is what later reads and writes are checked against.
platform::FileSystem::Opened FakeFileSystem::opened(std::uint64_t inode, Access access, bool append,
                                                    const std::string& path) {
  const int handle = next_handle_++;
  handles_[handle] =
      Handle{.inode = inode, .access = access, .append = append, .position = 0, .path = path};
  return {.handle = handle,
          .failure = std::nullopt,
          .path = {},
          .status = status_of(inode),
          .readable = access != Access::kWrite};
}

platform::FileSystem::Opened FakeFileSystem::open(const std::string& path, How how) {
  opened_names_.push_back(path);
  // Comes before any look at the name, and the exchange clears it, so a second try can succeed.
  if (open_fault_) {
    return {.handle = -1,
            .failure = failed(*std::exchange(open_fault_, std::nullopt),
                              FailureCause::Access::kOpen, path),
            .path = {},
            .status = {}};
  }
  const auto named = directory_.find(path);
  if (named != directory_.end()) {
    // Permission is asked only here and only for writing; a handle already open keeps its access
    // when the mode changes later.
    if (how.access != Access::kRead && !may_write(inodes_.at(named->second))) {
      return {.handle = -1,
              .failure = failed(FileFailure::kAccessDenied, FailureCause::Access::kOpen, path),
              .path = {},
              .status = {}};
    }
    return opened(named->second, how.access, how.append, path);
  }
  if (!how.create) {
    return {.handle = -1,
            .failure = failed(FileFailure::kFileNotFound, FailureCause::Access::kOpen, path),
            .path = {},
            .status = {}};
  }
  // Reached only for a free name. The creation is recorded as a directory change, which a power
  // cut may lose until sync_directory.
  const std::uint64_t inode = make_inode(kNewFileMode);
  directory_[path] = inode;
  ++inodes_.at(inode).links;
  record(Call{.kind = Call::Kind::kCreate, .inode = inode, .path = path});
  return opened(inode, how.access, how.append, path);
}

platform::FileSystem::Opened FakeFileSystem::create_temporary(const std::string& target,
                                                              std::uint32_t mode) {
  if (open_fault_) {
    return {
        .handle = -1,
        .failure = failed(*std::exchange(open_fault_, std::nullopt), FailureCause::Access::kOpen,
                          target, FailureCause::Subject::kDirectory),
        .path = {},
        .status = {}};
  }
  // Creating a name changes the directory, so its refusal stops this call as it stops rename and
  // remove.
  if (directory_refuses_) {
    return {.handle = -1,
            .failure = failed(FileFailure::kAccessDenied, FailureCause::Access::kOpen, target,
                              FailureCause::Subject::kDirectory),
            .path = {},
            .status = {}};
  }
  std::string name;
  do {
    // Target a.txt with the counter at 4 gives .a.txt.4.new. The counter moves on for a taken name
    // too, so the loop ends at the first free one.
    name = "." + target + "." + std::to_string(next_temporary_++) + ".new";
  } while (directory_.contains(name));
  const std::uint64_t inode = make_inode(mode);
  directory_[name] = inode;
  ++inodes_.at(inode).links;
  record(Call{.kind = Call::Kind::kCreate, .inode = inode, .path = name, .temporary = true});
  Opened result = opened(inode, Access::kReadWrite, false, name);
  // opened leaves the path empty, and the caller needs the generated name to rename or remove the
  // file.
  result.path = name;
  return result;
}

std::optional<FileFailure> FakeFileSystem::close(int handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) {
    return failed(FileFailure::kOtherFileSystemError, FailureCause::Access::kWrite, {});
  }
  // The number is copied before the erase ends the iterator, and the handle must be gone before
  // release, which would otherwise count it as still open.
  const std::uint64_t inode = found->second.inode;
  handles_.erase(found);
  release(inode);
  return std::nullopt;
}

platform::FileSystem::Renamed FakeFileSystem::rename(const std::string& from, const std::string& to,
                                                     Over over) {
  const auto moved = directory_.find(from);
  if (moved == directory_.end()) {
    return {.failure = failed(FileFailure::kFileNotFound, FailureCause::Access::kWrite, from)};
  }
  if (directory_refuses_) {
    return {.failure = failed(FileFailure::kAccessDenied, FailureCause::Access::kWrite, to,
                              FailureCause::Subject::kDirectory),
            .refused = true};
  }
  const auto replaced = directory_.find(to);
  // Refuses any existing target, even one that is another name of the same file.
  if (over == Over::kOnlyIfFree && replaced != directory_.end()) {
    return {.failure = failed(FileFailure::kAccessDenied, FailureCause::Access::kWrite, to),
            .name_taken = true};
  }
  // Used up only by a rename that passed the checks above; both names stay as they were.
  if (commit_fault_) {
    return {.failure = failed(*std::exchange(commit_fault_, std::nullopt),
                              FailureCause::Access::kWrite, to)};
  }
  const std::uint64_t inode = moved->second;
  // As in POSIX, both names then stay, and nothing is recorded because nothing changed.
  if (replaced != directory_.end() && replaced->second == inode) return {};  // one file already
  if (replaced != directory_.end()) {
    // The replaced file loses this name but lives on while it has another link or an open handle.
    const std::uint64_t old = replaced->second;
    directory_.erase(replaced);
    --inodes_.at(old).links;
    release(old);
  }
  directory_.erase(from);
  directory_[to] = inode;
  inodes_.at(inode).changed = ++clock_;
  // One record covers the move and the replacement, so no crash state lies between them. Open
  // handles keep the path they were opened by.
  record(Call{.kind = Call::Kind::kRename, .inode = inode, .path = from, .to = to});
  return {};
}

std::optional<FileFailure> FakeFileSystem::remove(const std::string& path) {
  const auto named = directory_.find(path);
  if (named == directory_.end()) {
    return failed(FileFailure::kFileNotFound, FailureCause::Access::kWrite, path);
  }
  if (directory_refuses_) {
    return failed(FileFailure::kAccessDenied, FailureCause::Access::kWrite, path,
                  FailureCause::Subject::kDirectory);
  }
  const std::uint64_t inode = named->second;
  directory_.erase(named);
  --inodes_.at(inode).links;
  // Must come before release, which may erase the inode and make this lookup throw.
  inodes_.at(inode).changed = ++clock_;
  record(Call{.kind = Call::Kind::kRemove, .inode = inode, .path = path});
  release(inode);
  return std::nullopt;
}

void FakeFileSystem::sync_directory(const std::string& path) {
  // Changes nothing in memory; it marks for crash_states that the directory changes before it are
  // on the disk.
  record(Call{.kind = Call::Kind::kSyncDirectory, .path = path});
}

bool FakeFileSystem::may_replace(const std::string& target, std::uint32_t owner) {
  (void)target;
  return user_ == kPrivileged || user_ == owner;
}

std::optional<FileFailure> FakeFileSystem::lock(std::string_view name) {
  // Only names given to set_locked_elsewhere are refused; a name this program already locked can
  // be locked again.
  if (locked_elsewhere_.contains(upper_cased(name))) {
    // Named as matched, as the real file system does.
    std::string path = match(name).value_or(std::string());
    if (path.empty())
      for (const char c : name) path.push_back(ascii_lower(c));
    return failed(FileFailure::kLocked, FailureCause::Access::kLock, path);
  }
  locked_.emplace(name);
  return std::nullopt;
}

}  // namespace fakes
