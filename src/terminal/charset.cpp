// Each code page 866 byte as the terminal's character set writes it: UTF-8, or through iconv.
#include "terminal/charset.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/cp866.hpp"
#include "terminal/escapes.hpp"

namespace terminal {

namespace {

std::string utf8_of(char32_t c) {
  std::string out;
  escapes::append_utf8(out, c);
  return out;
}

// UTF-8, or plain ASCII: the C locale (LANG unset) says nothing about the terminal, which in
// practice is UTF-8, and ASCII could show none of the Russian texts anyway.
bool names_utf8(std::string_view codeset) {
  std::string name;
  for (const char c : codeset)
    if (c != '-' && c != '_')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf8" || name == "ansix3.41968" || name == "ascii" || name == "usascii";
}

// The character in another charset, or '?' when it has none (or would give a control byte).
std::string convert(iconv_t converter, const std::string& utf8) {
  char input[8];
  char output[16];
  std::copy(utf8.begin(), utf8.end(), input);
  char* in = input;
  std::size_t in_left = utf8.size();
  char* out = output;
  std::size_t out_left = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0)
    return "?";
  iconv(converter, nullptr, nullptr, &out, &out_left);  // any shift back to the initial state
  std::string result(output, static_cast<std::size_t>(out - output));
  if (result.empty()) return "?";
  for (const char c : result) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "?";
  }
  return result;
}

}  // namespace

std::string locale_codeset() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";  // the C locale's
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

Charset::Charset(std::string_view codeset) : utf8_(names_utf8(codeset)) {
  if (utf8_) {
    for (int b = 0; b < 256; ++b) glyphs_[b] = utf8_of(core::kCp866ToUnicode[b]);
    return;
  }
  const std::string name(codeset);
  const iconv_t converter = iconv_open(name.c_str(), "UTF-8");
  for (int b = 0; b < 256; ++b) {
    const char32_t c = core::kCp866ToUnicode[b];
    if (converter == reinterpret_cast<iconv_t>(-1)) {
      glyphs_[b] = c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "?";
    } else {
      glyphs_[b] = convert(converter, utf8_of(c));
    }
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
}

}  // namespace terminal
