// sekundomer_fast: the whole program on a clock that runs SEKUNDOMER_TEST_SPEED times faster
// (20 when unset), so the end-to-end tests see seconds of the program in fractions of a second.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

#include "launch/launch.hpp"
#include "platform/tick_clock.hpp"

namespace {

constexpr std::int64_t kDefaultSpeed = 20;
constexpr std::int64_t kMaxSpeed = 1000;
constexpr std::int64_t kTickNumerator = 65536;  // one clock tick is 65536/1193180 s
constexpr std::int64_t kTickDenominator = 1193180;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerDay = 86400 * kNanosPerSecond;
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

std::int64_t boot_now() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return to_nanos(now);
}

// Nanoseconds since the last local midnight, read from the real-time clock.
std::int64_t nanos_since_midnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const std::int64_t whole = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return whole * kNanosPerSecond + now.tv_nsec;
}

// Whole clock ticks in `nanos` since midnight, and the first nanosecond of a given tick count.
std::int64_t ticks_in(std::int64_t nanos) {
  return static_cast<std::int64_t>((static_cast<Wide>(nanos) * kTickDenominator) /
                                   (static_cast<Wide>(kTickNumerator) * kNanosPerSecond));
}
std::int64_t instant_of(std::int64_t ticks) {
  const Wide num = static_cast<Wide>(ticks) * kTickNumerator * kNanosPerSecond;
  return static_cast<std::int64_t>((num + kTickDenominator - 1) / kTickDenominator);
}

// The real clocks with time running `speed` times faster from the moment of construction: the
// time of day starts at the real one and every elapsed nanosecond counts `speed` times.
class FastClock final : public platform::TickClock {
 public:
  explicit FastClock(std::int64_t speed)
      : speed_(speed), real_start_(boot_now()), day_start_(nanos_since_midnight()) {}

  std::int64_t ticks_since_midnight() override {
    return ticks_in((day_start_ + scaled_elapsed()) % kNanosPerDay);
  }

  void wait_tick_boundaries(std::int64_t boundaries) override {
    if (boundaries <= 0) return;
    before_sleep();
    // Walk the boundaries forward on the scaled time of day; midnight is a boundary too.
    std::int64_t at = day_start_ + scaled_elapsed();
    for (std::int64_t i = 0; i < boundaries; ++i) {
      const std::int64_t midnight = at - at % kNanosPerDay;
      const std::int64_t next = instant_of(ticks_in(at - midnight) + 1);
      at = midnight + (next >= kNanosPerDay ? kNanosPerDay : next);
    }
    sleep_to_scaled(at - day_start_);
  }

  std::chrono::nanoseconds monotonic_now() override {
    return std::chrono::nanoseconds(real_start_ + scaled_elapsed());
  }

  void sleep_until(std::chrono::nanoseconds deadline) override {
    before_sleep();
    sleep_to_scaled(deadline.count() - real_start_);
  }

 private:
  std::int64_t scaled_elapsed() const { return (boot_now() - real_start_) * speed_; }

  // Sleeps until the scaled elapsed time reaches `scaled`: the real deadline is rounded up, so
  // the scaled clock has reached the deadline when the sleep ends.
  void sleep_to_scaled(std::int64_t scaled) {
    const std::int64_t real_offset = scaled <= 0 ? 0 : (scaled + speed_ - 1) / speed_;
    const timespec until = from_nanos(real_start_ + real_offset);
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) before_sleep();
  }

  std::int64_t speed_;
  std::int64_t real_start_;  // CLOCK_BOOTTIME at construction
  std::int64_t day_start_;   // nanoseconds since local midnight at construction
};

// The speed from the environment; a value that is not a whole number from 1 to kMaxSpeed is a
// mistake in the test set-up and ends the program before it starts.
std::int64_t speed_from_environment() {
  const char* text = std::getenv("SEKUNDOMER_TEST_SPEED");
  if (text == nullptr || *text == '\0') return kDefaultSpeed;
  const std::string_view value(text);
  std::int64_t speed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), speed);
  if (error != std::errc() || end != value.data() + value.size() || speed < 1 ||
      speed > kMaxSpeed) {
    std::fprintf(stderr, "sekundomer_fast: SEKUNDOMER_TEST_SPEED must be 1 to %lld, not '%s'\n",
                 static_cast<long long>(kMaxSpeed), text);
    std::exit(2);
  }
  return speed;
}

}  // namespace

int main() {
  return launch::launch(std::make_unique<FastClock>(speed_from_environment()));
}
