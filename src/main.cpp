// sekundomer: a stopwatch for the text terminal that keeps a usage log.
#include <span>

#include "launch/launch.hpp"
#include "posix/posix_clock.hpp"

int main(int argc, char** argv) {
  return launch::launch(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                        std::make_unique<posix::PosixClock>());
}
