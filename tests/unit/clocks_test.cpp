// Clock seconds, waits in clock ticks, the random generator and floor.
#include "clocks/clocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/run_time_error.hpp"
#include "fakes/fake_clock.hpp"

namespace {

TEST(Clock, ClockSecondsCountWholeTicks) {
  fakes::FakeClock ticks(0);
  clocks::Clock clock(ticks);
  EXPECT_EQ(clock.clock_seconds(), 0.0);
  fakes::FakeClock one(1);
  // One tick is 86400 / 1573040 of a second, the same day length in ticks that the wait table
  // below uses.
  EXPECT_EQ(clocks::Clock(one).clock_seconds(), 0.05492549321979919);
}

TEST(Clock, WaitsCountTheNearestNumberOfTickBoundaries) {
  struct Case {
    double seconds;
    std::int64_t ticks;
  };
  // The product of seconds and about 18.2065 ticks is rounded to the nearest: 0.02 gives 0.36 and
  // so 0, 0.03 gives 0.55 and so 1, 3 gives 54.62 and so 55.
  const Case cases[] = {{0, 0},  {0.02, 0}, {0.03, 1},       {1.03, 19},
                        {3, 55}, {4, 73},   {86400, 1573040}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    fakes::FakeClock ticks;
    clocks::Clock clock(ticks);
    clock.wait_seconds(c.seconds);
    // Even a wait of zero ticks reaches the tick source, as one call.
    ASSERT_EQ(ticks.waits.size(), 1u);
    EXPECT_EQ(ticks.waits[0], c.ticks);
  }
}

TEST(Clock, WaitsOutsideADayAreError5AndWaitNothing) {
  // A full day of 86400 seconds is still accepted above, so 86400.001 lies just past the upper
  // limit.
  for (const double seconds : {-0.5, 86400.001, 1e30}) {
    SCOPED_TRACE(seconds);
    fakes::FakeClock ticks;
    clocks::Clock clock(ticks);
    try {
      clock.wait_seconds(seconds);
      ADD_FAILURE() << "no error";
    } catch (const core::RunTimeError& e) {
      EXPECT_EQ(e.number, 5);
    }
    EXPECT_TRUE(ticks.waits.empty());
  }
}

// The generator's step from a known state: its draws show the state they came from, since two
// draws in a row leave one 32-bit state possible.
struct Generator {
  std::uint32_t state;
  double next() {
    // Unsigned arithmetic wraps, which takes the state modulo 2^32. The draw drops the lowest bit
    // and divides the other 31 by 2^31, so it is at least 0 and below 1.
    state = state * 134'775'813u + 1u;
    return static_cast<double>(state >> 1) / 2147483648.0;
  }
};

TEST(Clock, TheStateIsAllOnesAtStartAndTheSingleBitsOfTheSeed) {
  struct Case {
    const char* name;
    std::optional<double> seed;
    std::uint32_t state;
  };
  // The seed's bit pattern as a single becomes the state, not its numeric value: 1.0 is
  // 0x3F800000, or 1065353216, and -1.0 differs only in the sign bit.
  const Case cases[] = {
      {"unseeded", std::nullopt, 0xFFFF'FFFFu},
      {"seed 0", 0.0, 0u},
      {"seed 1", 1.0, 1065353216u},
      {"seed -1", -1.0, 0xBF80'0000u},
      {"seed 0.1, rounded to the nearest single", 0.1, 0x3DCC'CCCDu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeClock ticks;
    clocks::Clock clock(ticks);
    // Skipping the call, rather than passing some default, is what leaves the start state in
    // place.
    if (c.seed) clock.seed_random(*c.seed);
    Generator expected{c.state};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clock.next_random(), expected.next()) << i;
  }
}

TEST(Clock, RandomGeneratorFromSeedZeroDrawsColour13) {
  fakes::FakeClock ticks;
  clocks::Clock clock(ticks);
  clock.seed_random(0);
  const double first = clock.next_random();
  const double second = clock.next_random();
  const double third = clock.next_random();
  // From state 0 the first step gives 1, whose only set bit is shifted out. The second gives
  // 134775814, and divided by 2^32 that is about 0.03138.
  EXPECT_EQ(first, 0.0);
  EXPECT_GT(second, 0.0313);
  EXPECT_LT(second, 0.0314);
  EXPECT_GT(third, 0.861);
  EXPECT_LT(third, 0.862);
  EXPECT_EQ(clocks::floor_real(16 * second), 0);
  EXPECT_EQ(clocks::floor_real(16 * third), 13);
}

TEST(Clock, RandomGeneratorFromSeedOne) {
  fakes::FakeClock ticks;
  clocks::Clock clock(ticks);
  clock.seed_random(1);
  Generator model{1065353216u};
  const double first = clock.next_random();
  EXPECT_EQ(first, model.next());
  // The new state's top nine bits are 123, and 123 / 512 is exactly 0.240234375, so equality is
  // sound here.
  EXPECT_EQ(first, 0.240234375);
  EXPECT_EQ(clocks::floor_real(16 * first), 3);
  // The colour draw equals the top four bits of the new state.
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const double r = clock.next_random();
    // This comparison also steps the model, so it must come before model.state is read below.
    ASSERT_EQ(r, model.next());
    EXPECT_EQ(clocks::floor_real(16 * r), model.state >> 28);
  }
}

TEST(Clock, FloorRoundsTowardMinusInfinity) {
  EXPECT_EQ(clocks::floor_real(2.7), 2);
  // Truncation toward zero would give -2 here.
  EXPECT_EQ(clocks::floor_real(-2.5), -3);
  EXPECT_EQ(clocks::floor_real(5), 5);
  // The quotient stays below 1 until the full 3600 is reached.
  EXPECT_EQ(clocks::floor_real(3599.0 / 3600), 0);
  EXPECT_EQ(clocks::floor_real(3600.0 / 3600), 1);
}

}  // namespace
