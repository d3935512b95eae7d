// terminal_model: the statistics view of a seven-record log, run on the fakes with the keys the
// real-terminal suite types, written as masks (lit or black) of the pixel screen scaled to the
// terminal's cells, one PBM per step. Usage: terminal_model LOG CELL_WIDTH CELL_HEIGHT ROWS DIR
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/scenario.hpp"
#include "terminal/views/cell_pixels.hpp"

namespace {

struct Step {
  const char* name;  // the screenshot taken when the program waits for the next key
  const char* keys;  // typed after it
};
// The page prompt, its "error" scroll, keys typed on the bottom row, the second page with the
// exit menu; then "y" leaves.
constexpr Step kSteps[] = {
    {"page1", "x\r"}, {"error", "abc"}, {"keys", "\b\b\by\r"}, {"page2", "y\r"}};

// Each terminal pixel shows what the sixel view sends for it: text cells with their glyphs fitted
// to the cell, everything else the screen pixel it samples.
void write_mask(const graphics::PixelScreen& pixels, const terminal::CellPixels& cells, int rows,
                const std::string& path) {
  const int width = graphics::kTextColumns * cells.cell_width();
  const int height = rows * cells.cell_height();
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
  std::ofstream out(path, std::ios::binary);
  out << "P1\n" << width << ' ' << height << '\n';
  for (int y = 0; y < height; ++y) {
    const int cell_row = y / cells.cell_height();
    const bool on_screen = cell_row < graphics::kCellRows;
    if (on_screen)
      cells.row(pixels, cell_row, 0, graphics::kTextColumns - 1, y % cells.cell_height(),
                line.data());
    for (int x = 0; x < width; ++x) {
      const bool lit = on_screen && line[static_cast<std::size_t>(x)] != 0;
      out << (lit ? '1' : '0') << ((x + 1) % 64 == 0 ? '\n' : ' ');
    }
    out << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: terminal_model LOG CELL_WIDTH CELL_HEIGHT ROWS DIR\n";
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

    const terminal::CellPixels cells(cell_width, cell_height);
    fakes::Scenario s;
    s.files.set_file("secunda.txt", log.str());
    std::size_t next = 0;
    s.device.on_keys_exhausted = [&] {
      if (next >= std::size(kSteps)) return;
      const Step& step = kSteps[next++];
      write_mask(s.system.pixels, cells, rows, dir + "/" + step.name + ".pbm");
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
