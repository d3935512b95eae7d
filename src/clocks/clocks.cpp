// Time of day in clock ticks, waits, the random generator and the floor of a real.
#include "clocks/clocks.hpp"

#include <bit>
#include <cmath>

#include "core/run_time_error.hpp"
#include "platform/tick_clock.hpp"

namespace clocks {

namespace {
constexpr std::uint32_t kMultiplier = 134'775'813u;
constexpr std::uint32_t kIncrement = 1u;
}  // namespace

double Clock::clock_seconds() {
  return static_cast<double>(ticks_.ticks_since_midnight()) * kTickLength;
}

std::int64_t Clock::ticks_for(double seconds) {
  return static_cast<std::int64_t>(std::nearbyint(seconds * kTicksPerSecond));
}

void Clock::wait_seconds(double seconds, core::Site site) {
  if (!(seconds >= 0.0 && seconds <= kDayLimit))
    core::raise_error(core::error_number::kIllegalFunctionCall, site);
  ticks_.wait_tick_boundaries(ticks_for(seconds));
}

void Clock::seed_random(double value) {
  state_ = std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

double Clock::next_random() {
  state_ = state_ * kMultiplier + kIncrement;  // unsigned: wraps modulo 2^32
  return static_cast<double>(state_ >> 1) / 2147483648.0;
}

double floor_real(double value) {
  return std::floor(value);
}

}  // namespace clocks
