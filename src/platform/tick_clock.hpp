// The platform's clocks: clock ticks since local midnight and a monotonic elapsed time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace platform {

class TickClock {
 public:
  virtual ~TickClock() = default;

  // The whole clock ticks (65536/1193180 s each) since local midnight.
  virtual std::int64_t ticks_since_midnight() = 0;
  // Sleeps until the count of clock ticks has changed `boundaries` times from now; 0 returns at
  // once. Presents pending output before it sleeps.
  virtual void wait_tick_boundaries(std::int64_t boundaries) = 0;

  // Time elapsed on a monotonic clock that also counts system suspend.
  virtual std::chrono::nanoseconds monotonic_now() = 0;
  // Sleeps until monotonic_now() reaches `deadline`. Presents pending output before it sleeps.
  virtual void sleep_until(std::chrono::nanoseconds deadline) = 0;

  // What to do before every sleep, and again when a sleep is interrupted by a signal: show the
  // screen (and redraw it after a resize or a stop).
  void on_before_sleep(std::function<void()> action) { before_sleep_ = std::move(action); }

 protected:
  void before_sleep() {
    if (before_sleep_) before_sleep_();
  }

 private:
  std::function<void()> before_sleep_;
};

}  // namespace platform
