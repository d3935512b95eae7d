// Where two byte strings of one length differ: compared a chunk at a time, then byte by byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace files {

// The first index at which `a` and `b` (of one length) differ, or their length.
inline std::size_t first_difference(std::string_view a, std::string_view b) noexcept {
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  while (i + kChunk <= a.size() && std::memcmp(a.data() + i, b.data() + i, kChunk) == 0)
    i += kChunk;
  while (i < a.size() && a[i] == b[i]) ++i;
  return i;
}

// One past the last index at which `a` and `b` (of one length) differ; `from` is the first.
inline std::size_t end_of_difference(std::string_view a, std::string_view b,
                                     std::size_t from) noexcept {
  constexpr std::size_t kChunk = 64;
  std::size_t end = a.size();
  while (end >= from + kChunk &&
         std::memcmp(a.data() + end - kChunk, b.data() + end - kChunk, kChunk) == 0) {
    end -= kChunk;
  }
  while (end > from && a[end - 1] == b[end - 1]) --end;
  return end;
}

}  // namespace files
