// The process that holds the lock on a file, read from /proc/locks.
#include "posix/lock_holder.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace posix::detail {

// A line of /proc/locks reads "1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF": the kind,
// the mode, the access, the holder's pid, the device (major:minor in hex) and the inode.
std::optional<long> lock_holder(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") continue;  // a process waiting for the lock, not holding it
    if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> where)) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3)
      continue;
    if (major_number == major(status.st_dev) && minor_number == minor(status.st_dev) &&
        inode == status.st_ino && pid > 0) {
      return pid;
    }
  }
  return std::nullopt;
}

}  // namespace posix::detail
