// The real clocks. Waits sleep to an absolute time with clock_nanosleep: no polling, and a signal
// that interrupts a sleep (resize, continue) only redraws before the same sleep goes on.
#include "platform/posix/posix_clock.hpp"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace posix {

namespace {

constexpr std::int64_t kTickNumerator = 65536;  // one clock tick is 65536/1193180 s
constexpr std::int64_t kTickDenominator = 1193180;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Tick arithmetic in nanoseconds overflows 64 bits (86400 s x 10^9 x 1193180).
__extension__ using Wide = __int128;

std::int64_t to_nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

timespec from_nanos(std::int64_t n) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(n / kNanosPerSecond);
  t.tv_nsec = static_cast<long>(n % kNanosPerSecond);
  return t;
}

// The real-time instant of the last local midnight, and the time now, in nanoseconds.
struct DayTime {
  std::int64_t midnight;
  std::int64_t now;
};

DayTime day_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const std::int64_t since_midnight_s = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const std::int64_t now_n = to_nanos(now);
  return {now_n - since_midnight_s * kNanosPerSecond - now.tv_nsec, now_n};
}

// Whole clock ticks in `nanos` since midnight, and the instant of a given tick count.
std::int64_t ticks_in(std::int64_t nanos) {
  return static_cast<std::int64_t>((static_cast<Wide>(nanos) * kTickDenominator) /
                                   (static_cast<Wide>(kTickNumerator) * kNanosPerSecond));
}
std::int64_t instant_of(std::int64_t ticks) {
  // The first nanosecond at which the count reaches `ticks` (rounded up).
  const Wide num = static_cast<Wide>(ticks) * kTickNumerator * kNanosPerSecond;
  return static_cast<std::int64_t>((num + kTickDenominator - 1) / kTickDenominator);
}

void sleep_to(clockid_t clock, std::int64_t deadline, const auto& on_interrupt) {
  const timespec until = from_nanos(deadline);
  while (clock_nanosleep(clock, TIMER_ABSTIME, &until, nullptr) == EINTR) on_interrupt();
}

}  // namespace

std::int64_t PosixClock::ticks_since_midnight() {
  const DayTime t = day_time();
  return ticks_in(t.now - t.midnight);
}

void PosixClock::wait_tick_boundaries(std::int64_t boundaries) {
  if (boundaries <= 0) return;
  before_sleep();
  const DayTime t = day_time();
  const std::int64_t day = 86400 * kNanosPerSecond;
  // Walk the boundaries forward; at midnight the count starts from 0 again, which is a boundary.
  std::int64_t midnight = t.midnight;
  std::int64_t at = t.now - midnight;
  for (std::int64_t i = 0; i < boundaries; ++i) {
    const std::int64_t next = instant_of(ticks_in(at) + 1);
    if (next >= day) {
      midnight += day;
      at = 0;
    } else {
      at = next;
    }
  }
  sleep_to(CLOCK_REALTIME, midnight + at, [this] { before_sleep(); });
}

std::chrono::nanoseconds PosixClock::monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::nanoseconds(to_nanos(now));
}

void PosixClock::sleep_until(std::chrono::nanoseconds deadline) {
  before_sleep();
  sleep_to(CLOCK_BOOTTIME, deadline.count(), [this] { before_sleep(); });
}

}  // namespace posix
