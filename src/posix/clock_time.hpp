// Clock-tick arithmetic on the system clocks, shared by the real clock and the test-only one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace posix::clock_time {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

std::int64_t to_nanos(const timespec& t);
timespec from_nanos(std::int64_t nanos);
std::int64_t now(clockid_t clock);

// Nanoseconds since the local midnight before the real-time instant `realtime`.
std::int64_t since_local_midnight(std::int64_t realtime);
// The whole clock ticks (65536/1193180 s each) in `since_midnight` nanoseconds.
std::int64_t ticks_in(std::int64_t since_midnight);
// The instant of the `boundaries`-th clock tick boundary after `at`, both in nanoseconds from
// one midnight; every midnight is a boundary too, where the count starts again from 0.
std::int64_t after_boundaries(std::int64_t at, std::int64_t boundaries);

// Sleeps on `clock` until `deadline` (absolute); `on_interrupt` runs when a signal interrupts the
// sleep, before it goes on.
void sleep_until(clockid_t clock, std::int64_t deadline, const std::function<void()>& on_interrupt);

}  // namespace posix::clock_time
