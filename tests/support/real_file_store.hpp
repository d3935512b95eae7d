// The file store on the real file system, as the program puts them together.
#pragma once

#include "files/file_store.hpp"
#include "posix/posix_file_system.hpp"

namespace support {

// The file system is a base of its own, before the store: made first and dropped last, so that
// the store's end (files still open dropped, a cut that waits) still reaches it.
struct RealFileSystemBase {
  posix::PosixFileSystem system;
};

class RealFileStore : private RealFileSystemBase, public files::FileStore {
 public:
  RealFileStore() : RealFileSystemBase(), files::FileStore(system) {}
  posix::PosixFileSystem& primitives() { return system; }
};

}  // namespace support
