// Clock-tick arithmetic on the system clocks.
#include "posix/clock_time.hpp"

#include <cerrno>

namespace posix::clock_time {

namespace {
constexpr std::int64_t kTickNumerator = 65536;  // one clock tick is 65536/1193180 s
constexpr std::int64_t kTickDenominator = 1193180;
// Tick arithmetic in nanoseconds overflows 64 bits (86400 s x 10^9 x 1193180).
__extension__ using Wide = __int128;

// The first nanosecond at which the count reaches `ticks` (rounded up).
std::int64_t instant_of(std::int64_t ticks) {
  const Wide product = static_cast<Wide>(ticks) * kTickNumerator * kNanosPerSecond;
  return static_cast<std::int64_t>((product + kTickDenominator - 1) / kTickDenominator);
}
}  // namespace

std::int64_t to_nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

timespec from_nanos(std::int64_t nanos) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
  t.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  return t;
}

std::int64_t now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return to_nanos(t);
}

std::int64_t since_local_midnight(std::int64_t realtime) {
  const time_t seconds = static_cast<time_t>(realtime / kNanosPerSecond);
  tm local{};
  localtime_r(&seconds, &local);
  const std::int64_t whole = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return whole * kNanosPerSecond + realtime % kNanosPerSecond;
}

std::int64_t ticks_in(std::int64_t since_midnight) {
  return static_cast<std::int64_t>((static_cast<Wide>(since_midnight) * kTickDenominator) /
                                   (static_cast<Wide>(kTickNumerator) * kNanosPerSecond));
}

std::int64_t after_boundaries(std::int64_t at, std::int64_t boundaries) {
  for (std::int64_t i = 0; i < boundaries; ++i) {
    const std::int64_t midnight = at - at % kNanosPerDay;
    const std::int64_t next = instant_of(ticks_in(at - midnight) + 1);
    at = midnight + (next >= kNanosPerDay ? kNanosPerDay : next);
  }
  return at;
}

void sleep_until(clockid_t clock, std::int64_t deadline,
                 const std::function<void()>& on_interrupt) {
  const timespec until = from_nanos(deadline);
  while (clock_nanosleep(clock, TIMER_ABSTIME, &until, nullptr) == EINTR) on_interrupt();
}

}  // namespace posix::clock_time
