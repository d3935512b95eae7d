// terminal_model: the statistics view of a seven-record log, run on the fakes with the keys the
// real-terminal suite types, written as masks (lit or black) of the pixel screen scaled to the
// terminal's cells, one PBM per step. Usage: terminal_model LOG CELL_WIDTH CELL_HEIGHT ROWS DIR
// [cells]. With "cells", the masks are of what the character-cell view sends, read back through
// libvterm and each block element drawn exactly at the cell size, and each step also gets a
// STEP.care.pbm: lit where the terminal's pixel must match (not inside a glyph of text, and not
// on the pixel either side of a block's edge inside its cell, where a font's rounding decides).
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/scenario.hpp"
#include "terminal/views/cell_pixels.hpp"
#include "terminal/views/graphics_view.hpp"

namespace {

struct Step {
  const char* name;  // the screenshot taken when the program waits for the next key
  const char* keys;  // typed after it
};
// The page prompt, its "error" scroll, keys typed on the bottom row, the second page with the
// exit menu; then "y" leaves.
constexpr Step kSteps[] = {
    {"page1", "x\r"}, {"error", "abc"}, {"keys", "\b\b\by\r"}, {"page2", "y\r"}};

// A terminal picture as two bitmaps of the same size: lit pixels and pixels that count.
struct Masks {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> lit;
  std::vector<std::uint8_t> care;
};

void write_pbm(const std::vector<std::uint8_t>& bits, int width, int height,
               const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P1\n" << width << ' ' << height << '\n';
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out << (bits[static_cast<std::size_t>(y * width + x)] != 0 ? '1' : '0')
          << ((x + 1) % 64 == 0 ? '\n' : ' ');
    }
    out << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Each terminal pixel shows what the sixel view sends for it: text cells with their glyphs fitted
// to the cell, everything else the screen pixel it samples.
void write_mask(const graphics::PixelScreen& pixels, const terminal::CellPixels& cells, int rows,
                const std::string& path) {
  const int width = graphics::kTextColumns * cells.cell_width();
  const int height = rows * cells.cell_height();
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const int cell_row = y / cells.cell_height();
    if (cell_row >= graphics::kCellRows) continue;
    cells.row(pixels, cell_row, 0, graphics::kTextColumns - 1, y % cells.cell_height(),
              line.data());
    for (int x = 0; x < width; ++x)
      bits[static_cast<std::size_t>(y * width + x)] = line[static_cast<std::size_t>(x)] != 0;
  }
  write_pbm(bits, width, height, path);
}

// A part of a cell in eighths of its width and height, [x0, x1) by [y0, y1).
struct Part {
  int x0, x1, y0, y1;
};
constexpr Part kUpperLeft{0, 4, 0, 4}, kUpperRight{4, 8, 0, 4}, kLowerLeft{0, 4, 4, 8},
    kLowerRight{4, 8, 4, 8};

// The parts a block element (U+2580 - U+259F) paints in its foreground colour; false for a
// character that is not one, or a shade, which no font draws the same.
bool block_parts(char32_t c, std::vector<Part>& parts) {
  parts.clear();
  if (c == U'\u2580') {
    parts = {{0, 8, 0, 4}};
  } else if (c >= U'\u2581' && c <= U'\u2588') {
    parts = {{0, 8, 8 - static_cast<int>(c - U'\u2580'), 8}};
  } else if (c >= U'\u2589' && c <= U'\u258F') {
    parts = {{0, static_cast<int>(U'\u2590' - c), 0, 8}};
  } else if (c == U'\u2590') {
    parts = {{4, 8, 0, 8}};
  } else if (c == U'\u2594') {
    parts = {{0, 8, 0, 1}};
  } else if (c == U'\u2595') {
    parts = {{7, 8, 0, 8}};
  } else if (c >= U'\u2596' && c <= U'\u259F') {
    // Quadrants, each a set of lower left, lower right, upper left, upper right.
    constexpr unsigned kSets[] = {0b0001, 0b0010, 0b0100, 0b0111, 0b0110,
                                  0b1101, 0b1110, 0b1000, 0b1001, 0b1011};
    const unsigned set = kSets[c - U'\u2596'];
    const Part quadrant[] = {kLowerLeft, kLowerRight, kUpperLeft, kUpperRight};
    for (int q = 0; q < 4; ++q)
      if ((set >> q & 1u) != 0) parts.push_back(quadrant[q]);
  } else {
    return false;
  }
  return true;
}

bool lit(const VTermColor& colour) {
  // As the screenshots are read: lit where the brightest channel is above a quarter.
  return std::max({colour.rgb.red, colour.rgb.green, colour.rgb.blue}) > 255 / 4;
}

// The character-cell view on a libvterm screen of 25 rows, as the terminal draws it.
class CellModel {
 public:
  CellModel(int cell_width, int cell_height)
      : cell_width_(cell_width),
        cell_height_(cell_height),
        vt_(vterm_new(graphics::kTextRows, graphics::kTextColumns), &vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    VTermColor white, black;
    vterm_color_rgb(&white, 255, 255, 255);
    vterm_color_rgb(&black, 0, 0, 0);
    vterm_state_set_default_colors(vterm_obtain_state(vt_.get()), &white, &black);
    view_->set_terminal_rows(graphics::kTextRows);
  }

  void update(graphics::PixelScreen& pixels) {
    std::string out;
    view_->update(pixels, pixels.take_damage(), console::Cursor{}, out);
    vterm_input_write(vt_.get(), out.data(), out.size());
  }

  Masks masks(int rows) const {
    Masks m;
    m.width = graphics::kTextColumns * cell_width_;
    m.height = rows * cell_height_;
    m.lit.assign(static_cast<std::size_t>(m.width * m.height), 0);
    m.care.assign(m.lit.size(), 1);
    std::vector<Part> parts;
    for (int row = 0; row < std::min(rows, graphics::kTextRows); ++row) {
      for (int column = 0; column < graphics::kTextColumns; ++column) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
        vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
        if (cell.attrs.reverse) std::swap(cell.fg, cell.bg);
        const char32_t c = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
        const bool block = block_parts(c, parts);
        const bool glyph = !block && c != U' ';
        for (int y = 0; y < cell_height_; ++y) {
          for (int x = 0; x < cell_width_; ++x) {
            const std::size_t at = static_cast<std::size_t>((row * cell_height_ + y) * m.width +
                                                            column * cell_width_ + x);
            bool inside = false;
            bool near_edge = false;
            // The pixel's centre in eighths of the cell, and one pixel in eighths.
            const double px = (x + 0.5) * 8 / cell_width_, py = (y + 0.5) * 8 / cell_height_;
            const double one_x = 8.0 / cell_width_, one_y = 8.0 / cell_height_;
            for (const Part& p : parts) {
              inside = inside || (px >= p.x0 && px < p.x1 && py >= p.y0 && py < p.y1);
              auto near = [](double where, int edge, double one) {
                return edge > 0 && edge < 8 && std::abs(where - edge) < one;
              };
              const bool in_y = py > p.y0 - one_y && py < p.y1 + one_y;
              const bool in_x = px > p.x0 - one_x && px < p.x1 + one_x;
              near_edge = near_edge || (in_y && (near(px, p.x0, one_x) || near(px, p.x1, one_x))) ||
                          (in_x && (near(py, p.y0, one_y) || near(py, p.y1, one_y)));
            }
            m.lit[at] = lit(inside ? cell.fg : cell.bg);
            m.care[at] = !glyph && !near_edge && !(c >= U'\u2591' && c <= U'\u2593');
          }
        }
      }
    }
    return m;
  }

 private:
  int cell_width_;
  int cell_height_;
  std::unique_ptr<VTerm, decltype(&vterm_free)> vt_;
  VTermScreen* screen_ = nullptr;
  std::unique_ptr<terminal::GraphicsView> view_ =
      terminal::make_graphics_view(terminal::Capabilities{});
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string_view(argv[6]) == "cells")) {
    std::cerr << "usage: terminal_model LOG CELL_WIDTH CELL_HEIGHT ROWS DIR [cells]\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    const int cell_width = std::atoi(argv[2]);
    const int cell_height = std::atoi(argv[3]);
    const int rows = std::atoi(argv[4]);
    const std::string dir = argv[5];
    if (cell_width <= 0 || cell_height <= 0 || rows <= 0) throw std::runtime_error("bad size");
    const bool cell_view = argc == 7;

    const terminal::CellPixels cells(cell_width, cell_height);
    CellModel cell_model(cell_width, cell_height);
    fakes::Scenario s;
    s.files.set_file("secunda.txt", log.str());
    std::size_t next = 0;
    s.device.on_keys_exhausted = [&] {
      if (next >= std::size(kSteps)) return;
      const Step& step = kSteps[next++];
      const std::string path = dir + "/" + step.name;
      if (cell_view) {
        cell_model.update(s.system.pixels);
        const Masks m = cell_model.masks(rows);
        write_pbm(m.lit, m.width, m.height, path + ".pbm");
        write_pbm(m.care, m.width, m.height, path + ".care.pbm");
      } else {
        write_mask(s.system.pixels, cells, rows, path + ".pbm");
      }
      s.device.type(step.keys);
    };
    s.device.type("statistika\r");
    s.run();
    if (next != std::size(kSteps)) throw std::runtime_error("the statistics view ended early");
  } catch (const std::exception& error) {
    std::cerr << "terminal_model: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
