// Text values and the string space.
#include "core/text.hpp"

#include <utility>

#include "core/run_time_error.hpp"

namespace core {

void StringSpace::take(std::size_t bytes, Site site) {
  if (bytes > free()) raise_error(error_number::kOutOfStringSpace, site);
  used_ += bytes;
}

Text::Text(StringSpace& space, std::string_view bytes, Site site) {
  if (bytes.size() > kMaxLength) raise_error(error_number::kStringTooLong, site);
  if (bytes.empty()) return;
  space.take(cost(bytes.size()), site);
  space_ = &space;
  bytes_.assign(bytes);
}

Text::Text(Text&& other) noexcept
    : space_(std::exchange(other.space_, nullptr)), bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    release();
    space_ = std::exchange(other.space_, nullptr);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Text::~Text() {
  release();
}

void Text::release() noexcept {
  if (space_ != nullptr) space_->give_back(cost(bytes_.size()));
  space_ = nullptr;
  bytes_.clear();
}

Text Text::joined(StringSpace& space, std::string_view left, std::string_view right, Site site) {
  if (left.size() + right.size() > kMaxLength) raise_error(error_number::kStringTooLong, site);
  std::string both;
  both.reserve(left.size() + right.size());
  both.append(left).append(right);
  return Text(space, both, site);
}

}  // namespace core
