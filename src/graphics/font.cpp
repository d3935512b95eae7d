// The 8x16 font, parsed from its readable text form at compile time.
#include "graphics/font.hpp"

#include <string_view>

namespace graphics {

namespace {

constexpr std::string_view kFontText =
#include "graphics/font_8x16.inc"
    ;

struct Font {
  std::array<Glyph, 256> glyphs{};
  std::array<bool, 256> defined{};
};

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw "font: bad hex digit";
}

// Reads "glyph XX" (or "glyph missing") headers, each followed by 16 rows of 8 '.'/'#'. Any
// malformed line is a throw, which makes the constant expression, and so the build, fail.
consteval Font parse_font(std::string_view text) {
  Font font;
  Glyph missing{};
  bool have_missing = false;
  std::size_t pos = 0;
  auto next_line = [&]() {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return line;
  };
  while (pos < text.size()) {
    const std::string_view header = next_line();
    if (header.empty()) continue;
    if (header.substr(0, 6) != "glyph ") throw "font: expected a glyph header";
    const std::string_view name = header.substr(6);
    Glyph rows{};
    for (auto& bits : rows) {
      const std::string_view line = next_line();
      if (line.size() != 8) throw "font: a row must have 8 pixels";
      std::uint8_t value = 0;
      for (const char c : line) {
        if (c != '.' && c != '#') throw "font: a pixel must be '.' or '#'";
        value = static_cast<std::uint8_t>((value << 1) | (c == '#' ? 1 : 0));
      }
      bits = value;
    }
    if (name.substr(0, 7) == "missing") {
      missing = rows;
      have_missing = true;
      continue;
    }
    if (name.size() < 2) throw "font: expected a byte in hex";
    const int byte = hex_digit(name[0]) * 16 + hex_digit(name[1]);
    if (font.defined[byte]) throw "font: glyph given twice";
    font.glyphs[byte] = rows;
    font.defined[byte] = true;
  }
  if (!have_missing) throw "font: no placeholder glyph";
  for (int b = 0; b < 256; ++b)
    if (!font.defined[b]) font.glyphs[b] = missing;
  return font;
}

constexpr Font kFont = parse_font(kFontText);

static_assert(
    [] {
      for (int b = 32; b < 127; ++b)
        if (!kFont.defined[b]) return false;
      return true;
    }(),
    "the font must cover printable ASCII");

}  // namespace

const Glyph& glyph(std::uint8_t byte) {
  return kFont.glyphs[byte];
}

bool has_glyph(std::uint8_t byte) {
  return kFont.defined[byte];
}

}  // namespace graphics
