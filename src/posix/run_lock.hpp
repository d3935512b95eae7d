// The run's lock: a file opened and locked without waiting.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace posix::detail {

// Whether `path` lies on NFS, where an exclusive lock needs a descriptor open for writing.
bool on_nfs(const std::string& path);

// Opens the regular file `path` (never through a symbolic link; made when `create`) and locks it
// with flock without waiting: the descriptor, or -1 with the errno value in `error`
// (EWOULDBLOCK: another process holds the lock, which `holder` is given where the system says;
// ESTALE: the file is not `expected`). Where the system has no lock service the descriptor comes
// back unlocked.
int open_locked(const std::string& path, bool nfs, const struct stat* expected, int& error,
                bool create = false, std::optional<long>* holder = nullptr);

}  // namespace posix::detail
