// Names matched without regard to letter case, and symbolic links followed.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace posix::detail {

// The file a name leads to: symbolic links at its last component followed, up to a limit.
// nullopt with the errno value in `error_code` when that fails; `exists` says whether the file
// found is there, `status` is its lstat.
std::optional<std::string> follow_links(const std::string& path, struct stat& status, bool& exists,
                                        int& error_code);

}  // namespace posix::detail
