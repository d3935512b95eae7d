// The application's numbers: single-precision reals computed in double, and checked conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/site.hpp"

namespace core {

// The one arithmetic error noted during the current statement, reported at its end.
class PendingArithmetic {
 public:
  // Keeps the first error of a statement; later ones are dropped.
  void note(int number) noexcept {
    if (!pending_) pending_ = number;
  }
  std::optional<int> take() noexcept { return std::exchange(pending_, std::nullopt); }

 private:
  std::optional<int> pending_;
};

// A single-precision real. Expressions are evaluated in double (value()); storing a result into a
// Real rounds it to single precision and notes error 6 when it is beyond the single range.
class Real {
 public:
  constexpr Real() noexcept = default;
  constexpr explicit Real(float value) noexcept : value_(value) {}

  // Rounds `value` to single precision; notes error 6 (and stores the largest finite value of the
  // sign) when it overflows, or error 5 when it is not a number.
  static Real store(double value, PendingArithmetic& arithmetic) noexcept;

  constexpr double value() const noexcept { return value_; }

 private:
  float value_ = 0.0f;
};

// Rounds to the nearest whole number, ties to even, and raises error 6 when the result does not
// fit in `bits` (16 or 32) signed bits.
std::int32_t to_whole(double value, int bits, Site site = std::source_location::current());

}  // namespace core
