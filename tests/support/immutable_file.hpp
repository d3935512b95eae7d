// The immutable attribute of a file or directory, set for a scope with chattr.
#pragma once

#include <filesystem>

namespace support {

// Sets and, at the end of the scope, clears the immutable attribute of a file or directory.
class Immutable {
 public:
  explicit Immutable(std::filesystem::path path);
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  std::filesystem::path path_;
  bool set_ = false;
};

}  // namespace support
