// The process that holds the lock on a file, as the system lists its locks.
#pragma once

#include <optional>

namespace posix::detail {

// The process holding an flock on the file open as `fd`, from /proc/locks; nothing when the
// system does not say (no /proc, a lock held on another machine over NFS).
std::optional<long> lock_holder(int fd);

}  // namespace posix::detail
