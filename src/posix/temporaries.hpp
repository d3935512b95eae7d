// The temporaries that replace a file: their names beside it, and their making.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace posix::detail {

// Names beside `target`: its temporaries and its lock start with "." and the target's name.
std::string hidden_prefix(const std::string& target);

// The name of the temporary of `target` that process `pid` makes with the drawn number: the
// target's name with "." before it, then "<pid>-<drawn>-<check>.new", the drawn number and the
// check value in eight hexadecimal digits each. The check value is worked out from the rest, so
// that a name can be known as this program's own.
std::string temporary_name(const std::string& target, int pid, std::uint32_t drawn);

// Whether `entry` is a temporary of `target` as temporary_name makes them, its check value
// right. A user's file of a name alike (".secunda.txt.new", say) is not.
bool is_temporary_of(std::string_view entry, const std::string& target);

// Whether an entry named as a temporary, whose lstat is `status`, may be removed as one: a
// regular file with no other link.
bool is_own_temporary(const struct stat& status) noexcept;

// Creates a temporary that is to replace `target` under a name of its own: an existing entry
// of that name (another writer's file, a planted link) is never opened. Returns -1 with errno
// set on failure, and the name in `temporary`.
int create_temporary(const std::string& target, std::string& temporary, mode_t mode);

}  // namespace posix::detail
