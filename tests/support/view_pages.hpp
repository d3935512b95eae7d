// Pages like the statistics view draws them, and what every terminal view's bytes must be: the
// harness the view tests share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.hpp"
#include "graphics/fitted_font.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/views/graphics_view.hpp"

namespace support {

inline constexpr int kBandHeight = 400;  // the pixel rows of text rows 1-25

struct Record {
  const char* name;
  const char* date;
  const char* time;
  double seconds;
};

// The worked example's two records, then five more, so that seven fill a page.
extern const Record kRecords[7];

// Paints `text` from column 1 of text row `row` (from 1).
void print_at(graphics::PixelScreen& screen, int row, std::string_view text, std::uint8_t colour);
// The bar length in pixels of a record of `seconds`, never below 1.
int bar_length(double seconds);
// Record `r` on page row `k` (0-6): its three text rows, then its bar.
void draw_record(graphics::PixelScreen& screen, int k, const Record& r, std::uint8_t colour);

// One update of `view` with the screen's damage since the last, the cursor at `cursor`.
std::string update(terminal::GraphicsView& view, graphics::PixelScreen& screen,
                   console::Cursor cursor = {1, 1});

// A terminal's cell size and the glyphs fitted to it.
struct CellFont {
  CellFont(int cell_width, int cell_height)
      : width(cell_width), height(cell_height), glyphs(cell_width, cell_height) {}
  int width, height;
  graphics::FittedFont glyphs;
};

// What terminal pixel x, y shows with cells of `font`'s size: in a cell that holds a character,
// that character's glyph fitted to the cell, in its colours; elsewhere the screen pixel it stands
// for (nearest neighbour).
int expected_pixel(const graphics::PixelScreen& screen, const CellFont& font, int x, int y);

// Every byte is printable ASCII, part of a UTF-8 character, or an ESC that starts a CSI, a DCS,
// an APC or ends a string: no control byte of data is ever sent raw.
void expect_no_raw_control_bytes(const std::string& out);

}  // namespace support
