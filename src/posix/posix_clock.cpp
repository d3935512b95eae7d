// The real clocks. Waits sleep to an absolute time with clock_nanosleep: no polling, and a signal
// that interrupts a sleep (resize, continue) only redraws before the same sleep goes on.
#include "posix/posix_clock.hpp"

#include "posix/clock_time.hpp"

namespace posix {

using namespace clock_time;

std::int64_t PosixClock::ticks_since_midnight() {
  return ticks_in(since_local_midnight(now(CLOCK_REALTIME)));
}

void PosixClock::wait_tick_boundaries(std::int64_t boundaries) {
  if (boundaries <= 0) return;
  before_sleep();
  const std::int64_t realtime = now(CLOCK_REALTIME);
  const std::int64_t since_midnight = since_local_midnight(realtime);
  const std::int64_t midnight = realtime - since_midnight;
  // All n boundaries are reckoned at once, so a wait is one sleep.
  clock_time::sleep_until(CLOCK_REALTIME, midnight + after_boundaries(since_midnight, boundaries),
                          [this] { before_sleep(); });
}

std::chrono::nanoseconds PosixClock::monotonic_now() {
  return std::chrono::nanoseconds(now(CLOCK_BOOTTIME));
}

void PosixClock::sleep_until(std::chrono::nanoseconds deadline) {
  before_sleep();
  clock_time::sleep_until(CLOCK_BOOTTIME, deadline.count(), [this] { before_sleep(); });
}

}  // namespace posix
