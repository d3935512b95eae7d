// A virtual clock that never sleeps.
#include "fakes/fake_clock.hpp"

#include <algorithm>

namespace fakes {

namespace {
// One clock tick in nanoseconds, near enough for a virtual clock.
constexpr std::int64_t kTickNanos = 54'925'493;
}  // namespace

void FakeClock::wait_tick_boundaries(std::int64_t boundaries) {
  before_sleep();
  waits.push_back(boundaries);
  ticks_ = (ticks_ + boundaries) % kTicksPerDay;
  monotonic_ += std::chrono::nanoseconds(boundaries * kTickNanos);
}

void FakeClock::sleep_until(std::chrono::nanoseconds deadline) {
  ++sleeps;
  if (sleeps == stop_at_sleep_) throw StoppedFromOutside{};
  if (on_sleep) on_sleep(sleeps);
  before_sleep();
  const auto ahead = std::max(deadline, monotonic_) - monotonic_;
  ticks_ = (ticks_ + ahead.count() / kTickNanos) % kTicksPerDay;
  monotonic_ = std::max(deadline, monotonic_);
}

}  // namespace fakes
