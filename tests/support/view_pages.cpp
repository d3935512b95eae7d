// The pages the view tests draw, and the check on every view's bytes.
#include "support/view_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace support {

const Record kRecords[7] = {
    {"ivan", "01.02.2006", "0:1:15", 75},       {"olga", "02.02.2006", "1:1:40", 3700},
    {"petr", "03.02.2006", "2:30:0", 9000},     {"anna", "04.02.2006", "0:45:10", 2710},
    {"sergey", "05.02.2006", "5:0:0", 18000},   {"maria", "06.02.2006", "12:0:0", 43200},
    {"dmitriy", "07.02.2006", "20:0:0", 72000},
};

void print_at(graphics::PixelScreen& screen, int row, std::string_view text, std::uint8_t colour) {
  for (std::size_t i = 0; i < text.size(); ++i)
    screen.paint_character(row, static_cast<int>(i) + 1, static_cast<std::uint8_t>(text[i]),
                           colour);
}

int bar_length(double seconds) {
  return std::max(1, static_cast<int>(std::floor(seconds * 550 / 43200)));
}

void draw_record(graphics::PixelScreen& screen, int k, const Record& r, std::uint8_t colour) {
  print_at(screen, 3 * k + 1, r.name, colour);
  print_at(screen, 3 * k + 2, r.date, colour);
  print_at(screen, 3 * k + 3, r.time, colour);
  const double y = 49.0 * k;
  screen.fill_box(85, y, 85 + bar_length(r.seconds), y + 41, colour);
}

std::string update(terminal::GraphicsView& view, graphics::PixelScreen& screen,
                   console::Cursor cursor) {
  std::string out;
  view.update(screen, screen.take_damage(), cursor, out);
  return out;
}

int expected_pixel(const graphics::PixelScreen& screen, const CellFont& font, int x, int y) {
  const int w = font.width;
  const int h = font.height;
  if (const auto text = screen.cell_text(y / h, x / w)) {
    const bool ink = (font.glyphs.row(text->byte, y % h) >> (x % w)) & 1u;
    if (text->inverted) return ink ? 15 - text->colour : 15;
    return ink ? text->colour : 0;
  }
  return screen.row((y / h) * 16 + (y % h) * 16 / h)[(x / w) * 8 + (x % w) * 8 / w];
}

void expect_no_raw_control_bytes(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      const char next = out[i + 1];
      ASSERT_TRUE(next == '[' || next == 'P' || next == '_' || next == '\\')
          << "ESC " << next << " at " << i;
    } else {
      ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "raw byte " << int{b} << " at " << i;
    }
  }
}

}  // namespace support
