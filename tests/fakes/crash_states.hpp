// The changes a test's file system was asked for, as records, and the states of its directory
// that a kill or a power cut could leave after any number of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace fakes {

// One call that changed the file system, as it was made (a write: the bytes it took).
struct Call {
  enum class Kind : std::uint8_t {
    kCreate,  // open with create made a file, or create_temporary did
    kWrite,   // write or write_at
    kTruncate,
    kSync,
    kSetOwner,
    kRename,
    kRemove,
    kSyncDirectory,
  };
  Kind kind = Kind::kWrite;
  // The file concerned: kRename the one moved, kRemove the one whose name went.
  std::uint64_t inode = 0;
  // kCreate, kRemove, kSyncDirectory: the name; kRename: the name moved from; the others: the
  // name the file was opened by.
  std::string path = {};
  std::string to = {};       // kRename
  std::uint64_t offset = 0;  // kWrite: where the bytes went
  std::string bytes = {};    // kWrite: the bytes taken
  std::uint64_t length = 0;  // kTruncate
  platform::FileSystem::Sync sync = platform::FileSystem::Sync::kAll;  // kSync
  bool temporary = false;   // kCreate: by create_temporary
  bool positional = false;  // kWrite: by write_at
  std::uint32_t owner = 0;  // kSetOwner, with group and mode
  std::uint32_t group = 0;
  std::uint32_t mode = 0;

  // The call in one line, for failure messages: the kind, the file, and the bytes shortened.
  std::string describe() const;
};

// A directory taken as wholly on the disk: names to inodes, and every inode's bytes (those of
// files still open without a name too).
struct Snapshot {
  std::map<std::string, std::uint64_t> directory;
  std::map<std::uint64_t, std::string> inodes;
};

using Files = std::map<std::string, std::string>;  // name -> bytes

// One state a stop could leave: the files by name, after which numbers of the calls, and how it
// first came about (for failure messages).
struct CrashState {
  Files files;
  std::vector<std::size_t> after;  // ascending
  std::string how;

  // Whether the state can be left after from `from` to `to` calls.
  bool possible_after(std::size_t from, std::size_t to) const {
    return std::any_of(after.begin(), after.end(),
                       [&](std::size_t done) { return done >= from && done <= to; });
  }
};

// Every state a kill or a power cut can leave the directory in, from `start` (on the disk) and
// the calls after it, on a journalling file system that orders data before the metadata it is
// asked to (ext4 or XFS, data=ordered, delayed allocation). A file's sure bytes are those it had
// at `start` or at its last sync of kind kAll, kData or kWriteBack (kStartWriteBack alone makes
// nothing sure), cut by any truncate shorter since: a cut is sure when it is made, and the bytes
// past it never come back. For each number of calls done, from none to all of them:
// - A kill: everything done is there (the page cache survives the process).
// - A power cut: the directory changes (create, rename, remove) since the last sync_directory
//   reach the disk in their order, any number of them from none to all. Each file the directory
//   then names and that changed since its bytes were last made sure is, independently of the
//   others, left in one of three ways:
//   * written back: its bytes as they are;
//   * its length on the disk but not its bytes: its sure bytes, cut or filled with NULs to its
//     length now (bytes written past the sure end read as NULs, bytes written over as the old);
//   * neither: its sure bytes as they are (a new file empty).
//   So a rename can be on the disk without the data of the file it moved, unless that file was
//   synchronised before it. (With more than 5 such files in one directory state, each is varied
//   alone, the others written back.)
// - Torn writes: for each write not followed by a sync of its file, with the directory as above
//   and the other files written back, the states in which only some of the 512-byte sectors it
//   touched (counted from the file's start) hold its new bytes and the others what they held
//   just before it: every choice of sectors for a write of at most 8 of them, else the first k
//   or the last k of them for every k.
// Each state is given once, with every number of calls after which it can be left and the first
// way it came about. Times, owners and permissions are not part of a state.
std::vector<CrashState> crash_states(const Snapshot& start, const std::vector<Call>& calls);

}  // namespace fakes
