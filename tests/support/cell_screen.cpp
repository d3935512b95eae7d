// The terminal model of the cell view's tests, and its cells read back as pixels.
#include "support/cell_screen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/cp866.hpp"
#include "graphics/font.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/view_pages.hpp"

namespace support {

// Turns a terminal's 25 by 80 character cells back into pixel colours, so that tests can compare
// them with an image. The terminal reports what it does not accept as a test failure without
// ending the test. pixels_of() goes through the cells, lets is_block() tell shapes from text, and
// asks block_covers() or the font whether each pixel is foreground or background.
CellTerminal::CellTerminal()
    : StrictTerminal(25, 80,
                     [](const std::string& what) { ADD_FAILURE() << "cell view sent " << what; },
                     {.csi_finals = "HKhl",
                      .bright_backgrounds = true,
                      .blink = false,
                      .line_controls = false}) {}

bool is_block(char32_t character) {
  return character == U' ' || (character >= U'\u2580' && character <= U'\u2590') ||
         (character >= U'\u2596' && character <= U'\u259D');
}

bool block_covers(char32_t block, int x, int y) {
  const bool left = x < 4;
  const bool upper = y < 8;
  // Each eighth is two pixel rows: U+2583 gives y >= 10, the bottom six rows.
  if (block >= U'\u2581' && block <= U'\u2588')  // lower 1/8 to 8/8, the full block
    return y >= 16 - 2 * static_cast<int>(block - U'\u2580');
  // The code points run from wide to narrow: U+258D gives x < 3, the three left columns.
  if (block >= U'\u2589' && block <= U'\u258F')  // left 7/8 down to 1/8
    return x < static_cast<int>(U'\u2590' - block);
  switch (block) {
    case U'\u2580':
      return upper;
    case U'\u2590':
      return !left;
    case U'\u2596':
      return left && !upper;
    case U'\u2597':
      return !left && !upper;
    case U'\u2598':
      return left && upper;
    case U'\u259D':
      return !left && upper;
    // A space ends here and is all background.
    default:
      return false;
  }
}

std::vector<int> pixels_of(const CellTerminal& terminal) {
  std::vector<int> out(static_cast<std::size_t>(graphics::kWidth * kBandHeight), -1);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const auto& cell = terminal.cell(r, c);
      const int byte = core::unicode_to_cp866(cell.character);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          // Tested before the font, since code page 866 has some of these blocks too and their
          // shape must come from block_covers().
          if (is_block(cell.character)) {
            on = block_covers(cell.character, x, y);
          } else if (byte >= 0) {
            // The top bit of a glyph row is its leftmost pixel.
            on = (graphics::glyph(static_cast<std::uint8_t>(byte))[y] >> (7 - x)) & 1;
          }
          // Cells count from 1, pixels from 0: r = 2, c = 3, y = 1, x = 4 gives 17 x 640 + 20 =
          // 10,900.
          out[((r - 1) * 16 + y) * graphics::kWidth + (c - 1) * 8 + x] =
              on ? cell.foreground : cell.background;
        }
    }
  return out;
}

}  // namespace support
