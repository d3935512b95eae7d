// Commands run as the unprivileged user nobody, through setpriv.
#include "support/other_user.hpp"

#include <unistd.h>

namespace support {

std::vector<std::string> as_nobody(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                   "--regid=" + std::to_string(kNobody), "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

bool can_run_as_nobody() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

}  // namespace support
