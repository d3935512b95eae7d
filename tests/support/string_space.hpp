// What the tests read of the string space: the room its values and files hold now.
#pragma once

#include <cstddef>

#include "core/text.hpp"

namespace support {

inline std::size_t used(const core::StringSpace& space) {
  return core::StringSpace::kCapacity - space.free();
}

}  // namespace support
