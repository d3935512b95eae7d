// Code page 866: the byte form of every text, its Unicode characters, and screen-text literals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

// The Unicode character each byte stands for on the screen. Bytes 0-31 and 127 are given the
// visible symbols of the PC character set, so no control byte of data is ever sent raw.
inline constexpr std::array<char32_t, 256> kCp866ToUnicode = [] {
  std::array<char32_t, 256> table{};
  constexpr char32_t kLow[32] = {
      U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
      U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
      U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
      U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
  for (int i = 0; i < 32; ++i) table[i] = kLow[i];
  for (int i = 32; i < 127; ++i) table[i] = static_cast<char32_t>(i);
  table[127] = U'\u2302';
  // 80h-AFh: А..Я, а..п
  for (int i = 0; i < 32; ++i) table[0x80 + i] = U'\u0410' + i;
  for (int i = 0; i < 16; ++i) table[0xA0 + i] = U'\u0430' + i;
  constexpr char32_t kBox[48] = {
      U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
      U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
      U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
      U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
      U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
      U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580'};
  for (int i = 0; i < 48; ++i) table[0xB0 + i] = kBox[i];
  // E0h-EFh: р..я
  for (int i = 0; i < 16; ++i) table[0xE0 + i] = U'\u0440' + i;
  constexpr char32_t kTail[16] = {U'\u0401', U'\u0451', U'\u0404', U'\u0454', U'\u0407', U'\u0457',
                                  U'\u040E', U'\u045E', U'\u00B0', U'\u2219', U'\u00B7', U'\u221A',
                                  U'\u2116', U'\u00A4', U'\u25A0', U'\u00A0'};
  for (int i = 0; i < 16; ++i) table[0xF0 + i] = kTail[i];
  return table;
}();

// The byte of a Unicode character, or -1 when code page 866 has none. Control bytes are
// never produced.
constexpr int unicode_to_cp866(char32_t c) noexcept {
  if (c >= 32 && c < 127) return static_cast<int>(c);
  for (int b = 128; b < 256; ++b)
    if (kCp866ToUnicode[b] == c) return b;
  return -1;
}

// A screen text written in the source as UTF-8 and held as code page 866 bytes.
template <std::size_t N>
struct Cp866Literal {
  char bytes[N]{};
  std::size_t size = 0;
  constexpr std::string_view view() const noexcept { return {bytes, size}; }
  constexpr operator std::string_view() const noexcept { return view(); }
};

// Converts a UTF-8 literal at compile time; a character outside code page 866, or malformed
// UTF-8, makes the program ill-formed.
template <std::size_t N>
consteval Cp866Literal<N> cp866(const char (&utf8)[N]) {
  Cp866Literal<N> out;
  std::size_t i = 0;
  while (i + 1 < N) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    char32_t c = 0;
    std::size_t len = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1Fu;
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0Fu;
      len = 3;
    } else {
      throw "character outside code page 866";
    }
    for (std::size_t k = 1; k < len; ++k) {
      const auto bk = static_cast<unsigned char>(utf8[i + k]);
      if ((bk & 0xC0) != 0x80) throw "malformed UTF-8";
      c = (c << 6) | (bk & 0x3Fu);
    }
    const int byte = unicode_to_cp866(c);
    if (byte < 0) throw "character outside code page 866";
    out.bytes[out.size++] = static_cast<char>(byte);
    i += len;
  }
  return out;
}

// Named control bytes.
inline constexpr char kBell = 0x07;
inline constexpr char kTab = 0x09;
inline constexpr char kLf = 0x0A;
inline constexpr char kCr = 0x0D;
inline constexpr char kEofMark = 0x1A;
inline constexpr char kEsc = 0x1B;
inline constexpr char kQuote = 0x22;

}  // namespace core
