// The running stopwatch: one tick per whole second of true elapsed time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "app/program.hpp"
#include "app/screen_texts.hpp"
#include "app/usage_log.hpp"
#include "clocks/clocks.hpp"
#include "errors/errors.hpp"
#include "platform/tick_clock.hpp"

namespace app {

namespace {
// A single-precision counter holds every whole number up to 2^24 and no further.
constexpr std::int64_t kCounterLimit = 16'777'216;

struct TimeParts {
  double hours = 0;
  double minutes = 0;
  double seconds = 0;
};

// Hours, minutes and seconds of `t` elapsed seconds.
TimeParts split_time(double t) {
  TimeParts parts{.hours = 0, .minutes = 0, .seconds = t};
  if (t / 3600 >= 1) {
    parts.hours = clocks::floor_real(t / 3600);
    parts.minutes = clocks::floor_real((t - 3600 * parts.hours) / 60);
    parts.seconds = t - 3600 * parts.hours - 60 * parts.minutes;
  } else if (t / 60 >= 1) {
    parts.minutes = clocks::floor_real(t / 60);
    parts.seconds = t - 60 * parts.minutes;
  }
  return parts;
}

// The length of the three time lines of `parts` in the log: each whole number's digits, CR LF.
std::size_t time_lines_length(const TimeParts& parts) {
  std::size_t length = 0;
  for (double value : {parts.hours, parts.minutes, parts.seconds}) {
    length += 3;
    while (value >= 10) {
      value = std::floor(value / 10);
      ++length;
    }
  }
  return length;
}
}  // namespace

// Each tick: split the elapsed seconds, rewrite the log, count, print the time line, wait. The
// ticks keep to whole seconds after the start on a clock that also counts suspend, so the shown
// time never drifts; after a stop or a suspend the next tick shows the true elapsed time.
void run_stopwatch(System& system, Program& program) {
  using std::chrono::seconds;
  platform::TickClock& ticks = system.clock.ticks();
  console::Screen& screen = system.screen;
  core::PendingArithmetic& arithmetic = system.arithmetic;

  const std::chrono::nanoseconds start = ticks.monotonic_now();
  std::int64_t second = 0;
  std::size_t length_before = 0;  // of the time lines of the last rewrite; 0: none yet
  for (;;) {
    const double t = program.elapsed.value();
    const TimeParts parts = split_time(t);
    const core::Real h = core::Real::store(parts.hours, arithmetic);
    const core::Real m = core::Real::store(parts.minutes, arithmetic);
    const core::Real s = core::Real::store(parts.seconds, arithmetic);
    errors::check_statement_end(arithmetic);

    rewrite_log(system, h.value(), m.value(), s.value());
    program.elapsed = core::Real::store(t + 1, arithmetic);
    errors::check_statement_end(arithmetic);

    screen.print_number(h.value());
    screen.print_text(texts::kTimeJoin);
    screen.print_number(m.value());
    screen.print_text(texts::kTimeJoin);
    screen.print_number(s.value());
    screen.end_line();
    // A rewrite that changes the log's length does the part of its work that must reach the
    // disk first in the wait before its tick (and finishes in the wait after it), once the time
    // line is shown and in the same wake-up, so that no tick waits for the disk. A tick that
    // comes late (after a stop) shows another time and takes the usual way.
    const TimeParts next = split_time(program.elapsed.value());
    const std::size_t length_now = time_lines_length(parts);
    if (length_now != length_before || time_lines_length(next) != length_now) {
      screen.present();
      prepare_rewrite(system, next.hours, next.minutes, next.seconds);
    }
    length_before = length_now;

    ++second;
    ticks.sleep_until(start + seconds(second));
    const std::int64_t true_second = (ticks.monotonic_now() - start) / seconds(1);
    if (true_second > second) {
      second = true_second;
      program.elapsed = core::Real(static_cast<float>(std::min(second, kCounterLimit)));
    }
  }
}

}  // namespace app
