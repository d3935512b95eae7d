// Clock-tick arithmetic of the real clock: boundaries, midnight, and one sleep per wait.
#include "posix/posix_clock.hpp"

#include <gtest/gtest.h>

#include "posix/clock_time.hpp"

namespace {

using namespace posix::clock_time;

// The exact instant of tick boundary k after a midnight: k x 65536/1193180 s, rounded up to ns.
std::int64_t boundary(std::int64_t k) {
  return static_cast<std::int64_t>((static_cast<long double>(k) * 65536 * kNanosPerSecond) /
                                   1193180.0L) +
         1;
}

TEST(ClockTime, TicksAndBoundaries) {
  EXPECT_EQ(ticks_in(0), 0);
  EXPECT_EQ(ticks_in(54'925'493), 0);
  EXPECT_EQ(ticks_in(54'925'494), 1);
  EXPECT_EQ(ticks_in(kNanosPerDay - 1), 1'573'040);
  struct Case {
    std::int64_t at;
    std::int64_t boundaries;
    std::int64_t expected;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 1, 54'925'494},
      {1, 73, boundary(73)},
      {54'925'494, 19, boundary(20)},       // from a boundary itself: the next 19
      {kNanosPerDay - 1, 1, kNanosPerDay},  // midnight is a boundary
      {kNanosPerDay - 1, 2, kNanosPerDay + 54'925'494},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_NEAR(static_cast<double>(after_boundaries(c.at, c.boundaries)),
                static_cast<double>(c.expected), 1.0);
  }
}

TEST(ClockTime, LocalMidnightAndNanoseconds) {
  const std::int64_t realtime = now(CLOCK_REALTIME);
  const std::int64_t since = since_local_midnight(realtime);
  EXPECT_GE(since, 0);
  EXPECT_LT(since, kNanosPerDay + 3600 * kNanosPerSecond);  // a day, or one with a DST hour
  EXPECT_EQ(since % kNanosPerSecond, realtime % kNanosPerSecond);
  EXPECT_EQ(to_nanos(from_nanos(realtime)), realtime);
}

TEST(PosixClock, AWaitEndsJustAfterItsBoundary) {
  posix::PosixClock clock;
  int presented = 0;
  clock.on_before_sleep([&] { ++presented; });
  const std::int64_t before = clock.ticks_since_midnight();
  clock.wait_tick_boundaries(2);
  const std::int64_t after = clock.ticks_since_midnight();
  EXPECT_TRUE(after - before >= 2 || after < before) << before << " " << after;  // or midnight
  EXPECT_EQ(presented, 1);  // the screen is shown once, before the one sleep
  const auto start = clock.monotonic_now();
  clock.sleep_until(start + std::chrono::milliseconds(20));
  EXPECT_GE(clock.monotonic_now(), start + std::chrono::milliseconds(20));
}

}  // namespace
