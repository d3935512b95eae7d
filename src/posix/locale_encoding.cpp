// The locale's codeset from the environment, and characters converted into it by iconv.
#include "posix/locale_encoding.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <utility>

namespace posix {

namespace {
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
}  // namespace

std::string locale_codeset() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";  // the C locale's
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

LocaleEncoding::LocaleEncoding(std::string codeset) : codeset_(std::move(codeset)) {}

LocaleEncoding::~LocaleEncoding() {
  if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

std::optional<std::string> LocaleEncoding::encode(std::string_view utf8) {
  if (!opened_) {
    opened_ = true;
    const iconv_t converter = iconv_open(codeset_.c_str(), "UTF-8");
    if (converter != kNoConverter) converter_ = converter;
  }
  if (converter_ == nullptr) {
    // No converter for the set: printable ASCII is the same in every set a terminal uses.
    if (utf8.size() == 1 && utf8[0] >= 32 && utf8[0] < 127) return std::string(utf8);
    return std::nullopt;
  }
  const auto converter = static_cast<iconv_t>(converter_);
  char input[8];
  char output[16];
  if (utf8.size() > sizeof input) return std::nullopt;
  std::copy(utf8.begin(), utf8.end(), input);
  char* in = input;
  std::size_t in_left = utf8.size();
  char* out = output;
  std::size_t out_left = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0)
    return std::nullopt;
  iconv(converter, nullptr, nullptr, &out, &out_left);  // any shift back to the initial state
  return std::string(output, static_cast<std::size_t>(out - output));
}

}  // namespace posix
