// Commands run as the unprivileged user nobody, through setpriv.
#pragma once

#include <string>
#include <vector>

namespace support {

inline constexpr int kNobody = 65534;

// `command` (as it would be run itself) run as the unprivileged user.
std::vector<std::string> as_nobody(const std::vector<std::string>& command);

// Whether as_nobody works here: as root, with setpriv installed.
bool can_run_as_nobody();

}  // namespace support
