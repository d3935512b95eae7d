// Waiting for a state of a directory's files by inotify.
#include "support/directory_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace support {

bool wait_for_directory_state(const std::filesystem::path& directory,
                              const std::function<bool()>& holds,
                              std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return holds();
  // Watched before the first look, so that no change between the look and the wait is missed.
  ::inotify_add_watch(fd, directory.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
  const Clock::time_point deadline = Clock::now() + timeout;
  bool held = holds();
  while (!held) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno != EINTR) break;
    std::array<char, 4096> events{};
    while (::read(fd, events.data(), events.size()) > 0) {
    }
    held = holds();
  }
  ::close(fd);
  return held;
}

}  // namespace support
