// Raising a run-time error.
#include "core/run_time_error.hpp"

#include <utility>

namespace core {

void raise_error(int number, Site site) {
  throw RunTimeError{number, site.location()};
}

void raise_error(int number, Site site, platform::FailureCause cause) {
  throw RunTimeError{number, site.location(), std::move(cause)};
}

}  // namespace core
