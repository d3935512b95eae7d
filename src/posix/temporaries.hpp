// The temporaries that replace a file: their names beside it, and their making.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace posix::detail {

// Names beside `target`: its temporaries and its lock start with "." and the target's name.
std::string hidden_prefix(const std::string& target);

// Whether `entry` is a temporary of `target` as create_temporary names them (or as earlier
// versions named the one temporary: the prefix and "new").
bool is_temporary_of(std::string_view entry, const std::string& target);

// Whether an entry named as a temporary, whose lstat is `status`, may be removed as one: a
// regular file with no other link.
bool is_own_temporary(const struct stat& status) noexcept;

// Creates a temporary that is to replace `target` under a name of its own: an existing entry
// of that name (another writer's file, a planted link) is never opened. Returns -1 with errno
// set on failure, and the name in `temporary`.
int create_temporary(const std::string& target, std::string& temporary, mode_t mode);

}  // namespace posix::detail
