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
#include "posix/clock_time.hpp"

namespace {

using namespace posix::clock_time;

constexpr std::int64_t kDefaultSpeed = 20;
constexpr std::int64_t kMaxSpeed = 1000;
// The real clocks with time running `speed` times faster from the moment of construction: the
// time of day starts at the real one and every elapsed nanosecond counts `speed` times.
class FastClock final : public platform::TickClock {
 public:
  explicit FastClock(std::int64_t speed)
      : speed_(speed),
        real_start_(now(CLOCK_BOOTTIME)),
        day_start_(since_local_midnight(now(CLOCK_REALTIME))) {}

  std::int64_t ticks_since_midnight() override {
    return ticks_in((day_start_ + scaled_elapsed()) % kNanosPerDay);
  }

  void wait_tick_boundaries(std::int64_t boundaries) override {
    if (boundaries <= 0) return;
    before_sleep();
    const std::int64_t at = after_boundaries(day_start_ + scaled_elapsed(), boundaries);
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
  std::int64_t scaled_elapsed() const { return (now(CLOCK_BOOTTIME) - real_start_) * speed_; }

  // Sleeps until the scaled elapsed time reaches `scaled`: the real deadline is rounded up, so
  // the scaled clock has reached the deadline when the sleep ends.
  void sleep_to_scaled(std::int64_t scaled) {
    const std::int64_t real_offset = scaled <= 0 ? 0 : (scaled + speed_ - 1) / speed_;
    posix::clock_time::sleep_until(CLOCK_BOOTTIME, real_start_ + real_offset,
                                   [this] { before_sleep(); });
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

int main(int argc, char** argv) {
  return launch::launch(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                        std::make_unique<FastClock>(speed_from_environment()));
}
