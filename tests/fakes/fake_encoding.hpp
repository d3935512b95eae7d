// A character set for tests: its name, and the characters it was asked to convert.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_encoding.hpp"

namespace fakes {

// UTF-8 unless named otherwise. Another set converts printable ASCII only, as itself; a real
// converter is the posix encoding's, tested on its own.
class FakeEncoding final : public platform::TextEncoding {
 public:
  explicit FakeEncoding(std::string codeset = "UTF-8") : codeset_(std::move(codeset)) {}

  std::string codeset() const override { return codeset_; }
  std::optional<std::string> encode(std::string_view utf8) override {
    asked.emplace_back(utf8);
    if (utf8.size() == 1 && utf8[0] >= 32 && utf8[0] < 127) return std::string(utf8);
    return std::nullopt;
  }

  std::vector<std::string> asked;  // every character encode() was given

 private:
  std::string codeset_;
};

}  // namespace fakes
