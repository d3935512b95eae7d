// The 8x16 font: the drawn glyphs, parsed from their readable text form at compile time, and the
// box drawing and shading glyphs made from rules.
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

constexpr int hex_byte(std::string_view s) {
  if (s.size() < 2) throw "font: expected a byte in hex";
  return hex_digit(s[0]) * 16 + hex_digit(s[1]);
}

// Box drawing: the line on each arm of bytes B3-DA, in the order up, down, left, right; 0 none,
// 1 single, 2 double.
constexpr std::string_view kBoxArms[] = {
    "1100", "1110", "1120", "2210", "0210", "0120", "2220", "2200",  // B3-BA
    "0220", "2020", "2010", "1020", "0110", "1001", "1011", "0111",  // BB-C2
    "1101", "0011", "1111", "1102", "2201", "2002", "0202", "2022",  // C3-CA
    "0222", "2202", "0022", "2222", "1022", "2011", "0122", "0211",  // CB-D2
    "2001", "1002", "0102", "0201", "2211", "1122", "1010", "0101",  // D3-DA
};

// Single lines run along pixel column 3 and pixel row 7; double lines along columns 2 and 4 and
// rows 6 and 8, so that every box glyph meets its neighbours in every cell.
constexpr int kMid = 3;
constexpr int kMidRow = 7;

constexpr Glyph box_glyph(std::string_view arms) {
  const int up = arms[0] - '0';
  const int down = arms[1] - '0';
  const int left = arms[2] - '0';
  const int right = arms[3] - '0';
  Glyph g{};
  auto set = [&](int x, int y) { g[y] = static_cast<std::uint8_t>(g[y] | (0x80u >> x)); };
  auto column = [&](int x, int from, int to) {
    for (int y = from; y <= to; ++y) set(x, y);
  };
  auto row = [&](int y, int from, int to) {
    for (int x = from; x <= to; ++x) set(x, y);
  };
  // Where the lines of an arm lie: the first (left or top) and second line of a double arm.
  auto first_line = [](int weight, int mid) { return weight == 2 ? mid - 1 : mid; };
  auto second_line = [](int weight, int mid) { return weight == 2 ? mid + 1 : mid; };
  const bool vertical_double = up == 2 && down == 2;
  const bool horizontal_double = left == 2 && right == 2;

  // A double arm's two lines end where they meet the arm across them; without one they carry on
  // (a straight line) or turn the corner into the arm beside them, the outer line round the
  // inner one.
  if (up == 1) column(kMid, 0, horizontal_double ? kMidRow - 1 : kMidRow);
  if (up == 2) {
    column(kMid - 1, 0,
           left    ? first_line(left, kMidRow)
           : down  ? kMidRow
           : right ? second_line(right, kMidRow)
                   : kMidRow);
    column(kMid + 1, 0,
           right  ? first_line(right, kMidRow)
           : down ? kMidRow
           : left ? second_line(left, kMidRow)
                  : kMidRow);
  }
  if (down == 1) column(kMid, horizontal_double ? kMidRow + 1 : kMidRow, 15);
  if (down == 2) {
    column(kMid - 1,
           left    ? second_line(left, kMidRow)
           : up    ? kMidRow + 1
           : right ? first_line(right, kMidRow)
                   : kMidRow + 1,
           15);
    column(kMid + 1,
           right  ? second_line(right, kMidRow)
           : up   ? kMidRow + 1
           : left ? first_line(left, kMidRow)
                  : kMidRow + 1,
           15);
  }
  if (left == 1) row(kMidRow, 0, vertical_double ? kMid - 1 : kMid);
  if (left == 2) {
    row(kMidRow - 1, 0,
        up      ? first_line(up, kMid)
        : right ? kMid
        : down  ? second_line(down, kMid)
                : kMid);
    row(kMidRow + 1, 0,
        down    ? first_line(down, kMid)
        : right ? kMid
        : up    ? second_line(up, kMid)
                : kMid);
  }
  if (right == 1) row(kMidRow, vertical_double ? kMid + 1 : kMid, 7);
  if (right == 2) {
    row(kMidRow - 1,
        up     ? second_line(up, kMid)
        : left ? kMid + 1
        : down ? first_line(down, kMid)
               : kMid + 1,
        7);
    row(kMidRow + 1,
        down   ? second_line(down, kMid)
        : left ? kMid + 1
        : up   ? first_line(up, kMid)
               : kMid + 1,
        7);
  }
  return g;
}

// The shades B0-B2 (a quarter, half and three quarters of the pixels, evenly spread) and the
// blocks DB-DF (full, lower half, left half, right half, upper half).
constexpr Glyph pattern_glyph(int byte) {
  Glyph g{};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool light = x % 4 == 2 * (y % 2);
      bool on = false;
      switch (byte) {
        case 0xB0:
          on = light;
          break;
        case 0xB1:
          on = (x + y) % 2 == 0;
          break;
        case 0xB2:
          on = !light;
          break;
        case 0xDB:
          on = true;
          break;
        case 0xDC:
          on = y >= 8;
          break;
        case 0xDD:
          on = x < 4;
          break;
        case 0xDE:
          on = x >= 4;
          break;
        case 0xDF:
          on = y < 8;
          break;
        default:
          throw "font: no rule for this byte";
      }
      if (on) g[y] = static_cast<std::uint8_t>(g[y] | (0x80u >> x));
    }
  return g;
}

// Reads "glyph XX" headers, each followed by 16 rows of 8 '.'/'#', and "glyph XX = YY" copies.
// Any malformed line is a throw, which makes the constant expression, and so the build, fail.
consteval Font parse_font(std::string_view text) {
  Font font;
  std::size_t pos = 0;
  auto next_line = [&]() {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return line;
  };
  auto define = [&](int byte, const Glyph& rows) {
    if (font.defined[byte]) throw "font: glyph given twice";
    font.glyphs[byte] = rows;
    font.defined[byte] = true;
  };
  while (pos < text.size()) {
    const std::string_view header = next_line();
    if (header.empty()) continue;
    if (header.substr(0, 6) != "glyph ") throw "font: expected a glyph header";
    const int byte = hex_byte(header.substr(6));
    if (header.substr(8, 3) == " = ") {
      const int source = hex_byte(header.substr(11));
      if (!font.defined[source]) throw "font: a copy of a glyph not given yet";
      define(byte, font.glyphs[source]);
      continue;
    }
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
    define(byte, rows);
  }
  for (int b = 0xB0; b <= 0xB2; ++b) define(b, pattern_glyph(b));
  for (int b = 0xB3; b <= 0xDA; ++b) define(b, box_glyph(kBoxArms[b - 0xB3]));
  for (int b = 0xDB; b <= 0xDF; ++b) define(b, pattern_glyph(b));
  for (int b = 0; b < 256; ++b)
    if (!font.defined[b]) throw "font: a byte without a glyph";
  return font;
}

constexpr Font kFont = parse_font(kFontText);

}  // namespace

const Glyph& glyph(std::uint8_t byte) {
  return kFont.glyphs[byte];
}

}  // namespace graphics
