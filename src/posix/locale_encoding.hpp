// The locale's character set through iconv, and the codeset the user's locale names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text_encoding.hpp"

namespace posix {

// The character set of the user's locale (LC_CTYPE as the environment sets it), read without
// changing the program's own locale.
std::string locale_codeset();

class LocaleEncoding final : public platform::TextEncoding {
 public:
  // `codeset`: any name iconv knows. A set iconv does not know keeps printable ASCII only.
  explicit LocaleEncoding(std::string codeset);
  ~LocaleEncoding() override;
  LocaleEncoding(const LocaleEncoding&) = delete;
  LocaleEncoding& operator=(const LocaleEncoding&) = delete;

  std::string codeset() const override { return codeset_; }
  std::optional<std::string> encode(std::string_view utf8) override;

 private:
  std::string codeset_;
  void* converter_ = nullptr;  // the iconv descriptor, opened at the first use; null if none
  bool opened_ = false;
};

}  // namespace posix
