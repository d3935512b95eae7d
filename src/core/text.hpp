// Text values (code page 866 bytes) and the string space of 65,536 bytes they live in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/site.hpp"

namespace core {

// The single store every text value and every open file's bookkeeping is charged to.
class StringSpace {
 public:
  static constexpr std::size_t kCapacity = 65'536;
  static constexpr std::size_t kTakenAtStart = 24;

  // Takes `bytes` of room; run-time error 14 when they do not fit.
  void take(std::size_t bytes, Site site);
  void give_back(std::size_t bytes) noexcept { used_ -= bytes; }

  std::size_t free() const noexcept { return kCapacity - used_; }

 private:
  std::size_t used_ = kTakenAtStart;
};

// A text value: 0 to 32,767 bytes, charged to the string space (length + 8 when not empty) for
// as long as it lives. Move-only: a copy is a new value and must be made, and charged, on purpose.
class Text {
 public:
  static constexpr std::size_t kMaxLength = 32'767;
  static constexpr std::size_t kOverhead = 8;

  Text() noexcept = default;  // the empty text, which costs nothing and needs no space
  Text(StringSpace& space, std::string_view bytes, Site site = std::source_location::current());
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text();

  // Joins two texts into a new one; run-time error 15 when it would exceed 32,767 bytes.
  static Text joined(StringSpace& space, std::string_view left, std::string_view right,
                     Site site = std::source_location::current());

  static constexpr std::size_t cost(std::size_t length) noexcept {
    return length == 0 ? 0 : length + kOverhead;
  }

  std::string_view view() const noexcept { return bytes_; }
  bool operator==(std::string_view other) const noexcept { return bytes_ == other; }

 private:
  void release() noexcept;

  StringSpace* space_ = nullptr;
  std::string bytes_;
};

}  // namespace core
