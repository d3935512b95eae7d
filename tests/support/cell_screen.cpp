// The terminal model of the cell view's tests, and its cells read back as pixels.
#include "support/cell_screen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/cp866.hpp"
#include "graphics/font.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/view_pages.hpp"
#include "terminal/views/cell_view.hpp"

namespace support {

CellTerminal::CellTerminal()
    : StrictTerminal(25, 80,
                     [](const std::string& what) { ADD_FAILURE() << "cell view sent " << what; },
                     {.csi_finals = "HKhl",
                      .bright_backgrounds = true,
                      .blink = false,
                      .line_controls = false}) {}

std::vector<int> pixels_of(const CellTerminal& terminal) {
  std::vector<int> out(static_cast<std::size_t>(graphics::kWidth * kBandHeight), -1);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const auto& cell = terminal.cell(r, c);
      const int byte = core::unicode_to_cp866(cell.character);
      const bool is_block = cell.character == U' ' || cell.character == U'\u2588' ||
                            (cell.character >= U'\u2581' && cell.character <= U'\u258F') ||
                            (cell.character >= U'\u2596' && cell.character <= U'\u259D');
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          if (is_block) {
            on = terminal::block_covers(cell.character, x, y);
          } else if (byte >= 0) {
            on = (graphics::glyph(static_cast<std::uint8_t>(byte))[y] >> (7 - x)) & 1;
          }
          out[((r - 1) * 16 + y) * graphics::kWidth + (c - 1) * 8 + x] =
              on ? cell.foreground : cell.background;
        }
    }
  return out;
}

}  // namespace support
