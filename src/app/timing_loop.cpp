// The running stopwatch: one tick per whole second of true elapsed time.
#include <algorithm>
#include <chrono>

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
  for (;;) {
    const double t = program.elapsed.value();
    double hours = 0;
    double minutes = 0;
    double secs = t;
    if (t / 3600 >= 1) {
      hours = clocks::floor_real(t / 3600);
      minutes = clocks::floor_real((t - 3600 * hours) / 60);
      secs = t - 3600 * hours - 60 * minutes;
    } else if (t / 60 >= 1) {
      minutes = clocks::floor_real(t / 60);
      secs = t - 60 * minutes;
    }
    const core::Real h = core::Real::store(hours, arithmetic);
    const core::Real m = core::Real::store(minutes, arithmetic);
    const core::Real s = core::Real::store(secs, arithmetic);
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
