// Time of day in clock ticks, waits, the random generator and the floor of a real.
#pragma once

#include <cstdint>

#include "core/site.hpp"

namespace platform {
class TickClock;
}

namespace clocks {

// 1193180/65536 clock ticks per second, exact as a double.
inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
inline constexpr double kTickLength = 0.05492549321979919;
inline constexpr double kDayLimit = 86400.0;

class Clock {
 public:
  explicit Clock(platform::TickClock& ticks) : ticks_(ticks) {}

  // The time of day in seconds, counted in whole clock ticks.
  double clock_seconds();
  // Waits the number of clock tick boundaries nearest to seconds x the tick rate (ties to even);
  // error 5 outside 0..86400.
  void wait_seconds(double seconds, core::Site site = std::source_location::current());
  // The number of clock tick boundaries a wait of `seconds` waits for.
  static std::int64_t ticks_for(double seconds);

  void seed_random(double value);
  double next_random();

  platform::TickClock& ticks() noexcept { return ticks_; }

 private:
  platform::TickClock& ticks_;
  std::uint32_t state_ = 0xFFFF'FFFFu;
};

// The greatest whole number not greater than `value`.
double floor_real(double value);

}  // namespace clocks
