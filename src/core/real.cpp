// Single-precision reals and checked conversions.
#include "core/real.hpp"

#include <cmath>
#include <limits>

#include "core/run_time_error.hpp"

namespace core {

Real Real::store(double value, PendingArithmetic& arithmetic) noexcept {
  if (std::isnan(value)) {
    arithmetic.note(error_number::kIllegalFunctionCall);
    return Real(0.0f);
  }
  constexpr double kMax = std::numeric_limits<float>::max();
  const float rounded = static_cast<float>(value);
  if (std::isinf(rounded)) {
    arithmetic.note(error_number::kOverflow);
    return Real(static_cast<float>(std::copysign(kMax, value)));
  }
  return Real(rounded);
}

std::int32_t to_whole(double value, int bits, Site site) {
  const double limit = std::ldexp(1.0, bits - 1);
  const double whole = std::nearbyint(value);  // the default rounding: to nearest, ties to even
  if (!(whole >= -limit && whole < limit)) raise_error(error_number::kOverflow, site);
  return static_cast<std::int32_t>(whole);
}

}  // namespace core
