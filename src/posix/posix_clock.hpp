// The real clocks: local time of day in clock ticks, and CLOCK_BOOTTIME for elapsed time.
#pragma once

#include "platform/tick_clock.hpp"

namespace posix {

class PosixClock final : public platform::TickClock {
 public:
  std::int64_t ticks_since_midnight() override;
  void wait_tick_boundaries(std::int64_t boundaries) override;
  std::chrono::nanoseconds monotonic_now() override;
  void sleep_until(std::chrono::nanoseconds deadline) override;
};

}  // namespace posix
