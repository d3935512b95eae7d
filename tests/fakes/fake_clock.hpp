// A virtual clock that never sleeps: waits advance it, and a timing run can be stopped after N
// sleeps as if from outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/tick_clock.hpp"

namespace fakes {

// The clock tick count runs from 0 at midnight to this, exclusive.
inline constexpr std::int64_t kTicksPerDay = 1'573'041;

// Thrown by the fake clock to stop the program from outside.
struct StoppedFromOutside {};

class FakeClock final : public platform::TickClock {
 public:
  // Starts at `ticks` clock ticks after midnight; the monotonic clock at `monotonic`.
  explicit FakeClock(std::int64_t ticks = 0, std::chrono::nanoseconds monotonic = {})
      : ticks_(ticks), monotonic_(monotonic) {}

  std::int64_t ticks_since_midnight() override { return ticks_; }
  void wait_tick_boundaries(std::int64_t boundaries) override;
  std::chrono::nanoseconds monotonic_now() override { return monotonic_; }
  void sleep_until(std::chrono::nanoseconds deadline) override;

  // Stops the program (throws StoppedFromOutside) at the start of sleep number `n` (from 1).
  void stop_at_sleep(int n) { stop_at_sleep_ = n; }
  // Called at the start of every sleep_until, with its number (from 1), before the clock moves.
  std::function<void(int)> on_sleep;
  // Moves the monotonic clock on, as a stop and continue or a suspend would.
  void jump(std::chrono::nanoseconds by) { monotonic_ += by; }

  std::vector<std::int64_t> waits;  // the boundaries of every wait_tick_boundaries
  int sleeps = 0;

 private:
  std::int64_t ticks_;
  std::chrono::nanoseconds monotonic_;
  int stop_at_sleep_ = -1;
};

}  // namespace fakes
