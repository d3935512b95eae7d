// Fuzzes the character-cell view over arbitrary screens: its bytes are well-formed UTF-8 and CSI
// sequences with no raw control byte, its updates, step by step, leave the terminal showing
// exactly what one update of the final screen from nothing shows, and every block element that
// stands for pixels is drawn in a colour on black, never black on a colour.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/run_time_error.hpp"
#include "graphics/pixel_screen.hpp"
#include "support/strict_terminal.hpp"
#include "terminal/views/cell_view.hpp"

namespace {

// A terminal as far as the cell view uses one: CUP, SGR with bright backgrounds, EL, the cursor
// mode, characters; a fault traps.
support::StrictTerminal make_terminal() {
  return support::StrictTerminal(
      25, 80, [](const std::string&) { __builtin_trap(); },
      {.csi_finals = "HKhl", .bright_backgrounds = true, .blink = false, .line_controls = false});
}

}  // namespace

// Each operation takes 6 bytes: what to do, then its arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto screen = std::make_unique<graphics::PixelScreen>();
  terminal::CellView view(true);
  support::StrictTerminal terminal = make_terminal();
  console::Cursor cursor{1, 1};
  std::string out;
  for (std::size_t i = 0; i + 6 <= size; i += 6) {
    const std::uint8_t* op = data + i;
    const int row = 1 + op[1] % 25;
    const int column = 1 + op[2] % 80;
    switch (op[0] % 6) {
      case 0:
        screen->paint_character(row, column, op[3], op[4]);
        break;
      case 1: {
        // Boxes anywhere near the screen, some beyond 16 bits (error 6, nothing drawn).
        const double x1 = (op[1] << 4) - 800 + op[5] % 7, y1 = (op[2] << 2) - 200;
        const double x2 = x1 + op[3] * (op[5] & 0x80 ? 300 : 3), y2 = y1 + op[4] / 2.0;
        try {
          screen->fill_box(x1, y1, x2, y2, op[5]);
        } catch (const core::RunTimeError& error) {
          if (error.number != core::error_number::kOverflow) __builtin_trap();
        }
        break;
      }
      case 2:
        screen->invert_cell(row, column);
        break;
      case 3:
        screen->scroll_text_band();
        break;
      case 4:
        cursor = {row, column};
        out.clear();
        view.update(*screen, screen->take_damage(), cursor, out);
        terminal.feed(out);
        break;
      default:
        if (op[3] & 1) {
          screen->clear();
        } else {
          view.invalidate();
        }
        break;
    }
  }
  out.clear();
  view.update(*screen, screen->take_damage(), cursor, out);
  terminal.feed(out);

  // The same screen drawn at once on a fresh terminal gives the same cells.
  terminal::CellView fresh_view(true);
  support::StrictTerminal fresh = make_terminal();
  out.clear();
  fresh_view.update(*screen, graphics::PixelScreen::Damage{}, cursor, out);
  fresh.feed(out);
  if (!terminal.same_cells(fresh)) __builtin_trap();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      // A text cell shows its character in its colour, block elements of code page 866 too.
      if (screen->cell_letter(r - 1, c - 1)) continue;
      const auto& cell = fresh.cell(r, c);
      const bool block = cell.character >= U'\u2580' && cell.character <= U'\u259F';
      if (block && (cell.background != 0 || cell.foreground <= 0)) __builtin_trap();
    }
  return 0;
}
