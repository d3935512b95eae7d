// Fuzzes the text renderer over arbitrary screens: any bytes (control bytes and code page 866
// text alike) written through the screen model, colours, cursor moves, scrolls, clears, terminal
// sizes and redraws. Its output must be well-formed sequences and UTF-8 without a control byte,
// and after each flush on a large enough terminal the terminal shows every cell the program
// wrote, with its colours, and the cursor where the model has it; drawn step by step it shows
// what one flush of the final screen onto a fresh terminal shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.hpp"
#include "core/run_time_error.hpp"
#include "fakes/fake_console_device.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/text_renderer.hpp"
#include "terminal_check.hpp"

namespace {

using fuzzcheck::check;
using fuzzcheck::Terminal;

// Terminal sizes to switch between: the usual one, larger ones, and ones too small.
constexpr platform::TerminalSize kSizes[] = {{80, 25}, {100, 30}, {80, 40},  {60, 20},
                                             {79, 25}, {80, 24},  {120, 25}, {40, 10}};

bool is_blank(std::uint8_t byte) {
  return byte == ' ' || byte == 0;
}

// A flushed renderer and the terminal it draws on.
struct Shown {
  fakes::FakeTerminal fake;
  fakes::FakeEncoding encoding;
  terminal::TextRenderer renderer{fake, encoding};
  Terminal terminal{25, 80};

  void flush(const console::Screen& screen) {
    fake.clear_output();
    renderer.flush(screen);
    terminal.feed(fake.output());
  }
  void resize(platform::TerminalSize size) {
    fake.set_size(size);
    terminal.resize(size.rows, size.columns);
    renderer.redraw_all();  // as the session does on SIGWINCH
  }
};

// The terminal shows each cell the model knows: its character, its background, and for a
// character other than a blank its foreground and blink, matched to `reference` (another
// terminal drawn from the same model), and the model's cursor.
void check_shows(const console::Screen& screen, const terminal::TextRenderer& renderer,
                 const Terminal& shown, const Terminal* reference) {
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& cell = screen.cell(row, column);
      if (!cell.known) continue;
      const Terminal::Cell& on = shown.cell(row, column);
      const char32_t expected =
          is_blank(cell.byte) ? U' ' : fuzzcheck::decode(renderer.charset().glyph(cell.byte));
      check(on.character == expected);
      if (reference == nullptr) continue;
      const Terminal::Cell& other = reference->cell(row, column);
      check(on.background == other.background);
      if (!is_blank(cell.byte)) check(on.foreground == other.foreground && on.blink == other.blink);
    }
  }
  check(shown.row() == screen.cursor().row && shown.column() == screen.cursor().column);
  check(shown.cursor_visible() == screen.input_cursor_shown());
}

}  // namespace

// Each operation takes 4 bytes: what to do, then its arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static graphics::PixelScreen pixels;  // unused on the text screen, and large
  fakes::FakeConsoleDevice device;
  console::Screen screen(pixels, device);
  Shown shown;
  platform::TerminalSize terminal_size{80, 25};

  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint8_t* op = data + i;
    try {
      switch (op[0] % 12) {
        case 0:
        case 1:
          screen.put_byte(op[1]);  // any byte: control actions and characters
          screen.put_byte(op[2]);
          screen.put_byte(op[3]);
          break;
        case 2:
          screen.print_text(std::string_view(reinterpret_cast<const char*>(op + 1), 3));
          break;
        case 3:
          screen.set_color(op[1] % 32);
          break;
        case 4:
          screen.locate(1 + op[1] % 25, 1 + op[2] % 80);
          break;
        case 5:
          for (int n = 0; n <= op[1] % 30; ++n) screen.end_line();  // scrolls from row 24 on
          break;
        case 6:
          screen.clear_screen();
          break;
        case 7:
          screen.show_input_cursor((op[1] & 1) != 0);
          break;
        case 8:
          screen.cursor_back();
          screen.erase_cell();
          break;
        case 9:
          terminal_size = kSizes[op[1] % std::size(kSizes)];
          shown.resize(terminal_size);
          break;
        case 10:
          shown.renderer.redraw_all();
          break;
        default:
          shown.flush(screen);
          if (terminal_size.columns >= 80 && terminal_size.rows >= 25)
            check_shows(screen, shown.renderer, shown.terminal, nullptr);
          break;
      }
    } catch (const core::RunTimeError&) {
      fuzzcheck::fail();  // every argument above is in range
    }
  }
  shown.flush(screen);
  if (terminal_size.columns < 80 || terminal_size.rows < 25) return 0;

  // The same screen drawn at once on a fresh terminal of this size gives the same cells.
  Shown fresh;
  fresh.resize(terminal_size);
  fresh.flush(screen);
  check_shows(screen, fresh.renderer, fresh.terminal, nullptr);
  check_shows(screen, shown.renderer, shown.terminal, &fresh.terminal);
  return 0;
}
