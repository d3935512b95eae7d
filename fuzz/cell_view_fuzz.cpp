// Fuzzes the character-cell view over arbitrary screens: its bytes are well-formed UTF-8 and CSI
// sequences with no raw control byte, and its updates, step by step, leave the terminal showing
// exactly what one update of the final screen from nothing shows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/run_time_error.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/views/cell_view.hpp"

namespace {

// A terminal as far as the cell view uses one: CUP, SGR, EL, private modes, characters.
class Terminal {
 public:
  struct Cell {
    char32_t character = 0;
    int foreground = -1;
    int background = -1;
  };

  void feed(const std::string& out) {
    std::size_t i = 0;
    while (i < out.size()) {
      const auto b = static_cast<unsigned char>(out[i]);
      if (b == 0x1B) {
        i = csi(out, i);
      } else {
        i = character(out, i);
      }
    }
  }

  // A blank shows only its background, so its foreground is whatever was set before it.
  bool same_cells(const Terminal& other) const {
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) {
        const Cell& a = cells_[r][c];
        const Cell& b = other.cells_[r][c];
        if (a.character != b.character || a.background != b.background) return false;
        if (a.character != U' ' && a.foreground != b.foreground) return false;
      }
    return true;
  }

 private:
  std::size_t csi(const std::string& out, std::size_t i) {
    if (i + 1 >= out.size() || out[i + 1] != '[') __builtin_trap();
    std::size_t j = i + 2;
    const bool is_private = j < out.size() && out[j] == '?';
    if (is_private) ++j;
    std::array<int, 8> params{};
    std::size_t count = 1;
    for (; j < out.size(); ++j) {
      const char c = out[j];
      if (c >= '0' && c <= '9') {
        params[count - 1] = params[count - 1] * 10 + (c - '0');
        if (params[count - 1] > 1000) __builtin_trap();
      } else if (c == ';') {
        if (++count > params.size()) __builtin_trap();
      } else {
        break;
      }
    }
    if (j >= out.size()) __builtin_trap();  // unterminated
    const char final_byte = out[j];
    if (is_private) {
      if (final_byte != 'h' && final_byte != 'l') __builtin_trap();
    } else if (final_byte == 'H') {
      if (count != 2 || params[0] < 1 || params[0] > 25 || params[1] < 1 || params[1] > 80)
        __builtin_trap();
      row_ = params[0];
      column_ = params[1];
      wrap_pending_ = false;
    } else if (final_byte == 'm') {
      for (std::size_t k = 0; k < count; ++k) {
        const int p = params[k];
        if (p == 0) {
          foreground_ = background_ = -1;
        } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
          foreground_ = p;
        } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
          background_ = p;
        } else {
          __builtin_trap();
        }
      }
    } else if (final_byte == 'K') {
      if (params[0] != 2) __builtin_trap();
      cells_[row_ - 1].fill(Cell{U' ', -1, background_});
    } else {
      __builtin_trap();
    }
    return j + 1;
  }

  std::size_t character(const std::string& out, std::size_t i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x20 || b == 0x7F) __builtin_trap();  // a raw control byte
    char32_t c = 0;
    std::size_t extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1Fu, extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0Fu, extra = 2;
    } else {
      __builtin_trap();  // the views never need four bytes
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= out.size()) __builtin_trap();
      const auto bk = static_cast<unsigned char>(out[i + k]);
      if ((bk & 0xC0) != 0x80) __builtin_trap();
      c = (c << 6) | (bk & 0x3Fu);
    }
    if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800)) __builtin_trap();  // overlong
    if (c >= 0x80 && c < 0xA0) __builtin_trap();                                  // a C1 control
    if (wrap_pending_) {
      column_ = 1;
      if (row_ < 25) ++row_;
      wrap_pending_ = false;
    }
    cells_[row_ - 1][column_ - 1] = {c, foreground_, background_};
    if (column_ < 80) {
      ++column_;
    } else {
      wrap_pending_ = true;
    }
    return i + 1 + extra;
  }

  std::array<std::array<Cell, 80>, 25> cells_{};
  int row_ = 1;
  int column_ = 1;
  bool wrap_pending_ = false;
  int foreground_ = -1;
  int background_ = -1;
};

}  // namespace

// Each operation takes 6 bytes: what to do, then its arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto screen = std::make_unique<graphics::PixelScreen>();
  terminal::CellView view;
  Terminal terminal;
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
          if (error.number != core::error::kOverflow) __builtin_trap();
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
  terminal::CellView fresh_view;
  Terminal fresh;
  out.clear();
  fresh_view.update(*screen, graphics::PixelScreen::Damage{}, cursor, out);
  fresh.feed(out);
  if (!terminal.same_cells(fresh)) __builtin_trap();
  return 0;
}
