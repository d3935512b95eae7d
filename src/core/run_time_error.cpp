// Raising a run-time error.
#include "core/run_time_error.hpp"

namespace core {

void raise_error(int number, Site site) {
  throw RunTimeError{number, site.location()};
}

}  // namespace core
