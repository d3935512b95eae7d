// sekundomer: a stopwatch for the text terminal that keeps a usage log.
#include "launch/launch.hpp"
#include "platform/posix/posix_clock.hpp"

int main() { return launch::launch(std::make_unique<posix::PosixClock>()); }
