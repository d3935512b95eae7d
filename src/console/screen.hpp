// The screen model: 25x80 cells with colour, the cursor, the text window, line end and scroll.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/site.hpp"

namespace graphics {
class PixelScreen;
}
namespace platform {
class ConsoleDevice;
}

namespace console {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kWindowRows = 24;  // the text window: rows 1-24 scroll, row 25 does not

struct Colour {
  std::uint8_t foreground = 7;  // 0-15
  std::uint8_t background = 0;  // 0-7
  bool blink = false;
  friend bool operator==(const Colour&, const Colour&) = default;
};

struct Cell {
  std::uint8_t byte = ' ';
  Colour colour;
  // False until the program writes the cell: until then it shows whatever the terminal had.
  bool known = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};

using Row = std::array<Cell, kColumns>;

struct Cursor {
  int row = 1;     // 1-25
  int column = 1;  // 1-80
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

enum class Mode : std::uint8_t { kText, kGraphics };

class Screen {
 public:
  Screen(graphics::PixelScreen& pixels, platform::ConsoleDevice& device);

  // Where the terminal's cursor was when the program started.
  void start_at(Cursor cursor);

  // print_text: the line-fit rule, then every byte through the character output.
  void print_text(std::string_view bytes);
  // end_line: one line end.
  void end_line();
  // Shows the screen on the terminal now, before work that may wait (a disk's sync).
  void present();
  // locate: row 1-25, column 1-80, either may be omitted; error 5 outside (row checked first).
  void locate(std::optional<double> row, std::optional<double> column,
              core::Site site = std::source_location::current());
  // set_color: the foreground on the text screen (0-31, error 5 outside; 16-31 blink), the
  // graphics text colour on the graphics screen (low four bits).
  void set_color(double foreground, core::Site site = std::source_location::current());
  // clear_screen: blanks in the current colour (text) or colour 0 (graphics); cursor to 1,1.
  void clear_screen();

  // The line-fit rule for an item of `length` characters.
  void fit_item(std::size_t length);
  // The character output of one byte: a control action or a character written at the cursor.
  void put_byte(std::uint8_t byte);
  // Writes each byte through the character output, without the line-fit rule.
  void put_bytes(std::string_view bytes);

  // The switch to the graphics screen (the pixel screen's own state is the caller's): cursor to
  // 1,1, graphics text colour 15, text colour back to 7 on 0.
  void enter_graphics_mode();
  // The start-up screen mode again, which clears it (the end of the program).
  void leave_graphics_mode();
  // Moves the cursor one cell back (column 1 goes to column 80 of the row above), as the line
  // editor's Backspace does before it blanks the cell.
  void cursor_back();
  // Writes a blank into the cell at the cursor without moving it (the line editor's rub-out).
  void erase_cell();
  // print_number: the display form, with the line-fit rule; error 6 when not finite.
  void print_number(double value, core::Site site = std::source_location::current());
  // Shows or hides the input cursor (while a line is typed).
  void show_input_cursor(bool shown);
  // The colour of the error report: 7 on 0 without blink on the text screen, 15 on graphics.
  void set_report_colour();

  // Read by the views.
  Mode mode() const noexcept { return mode_; }
  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  const Row& row(int row) const { return cells_[row - 1]; }
  Cursor cursor() const noexcept { return cursor_; }
  Colour colour() const noexcept { return colour_; }
  bool input_cursor_shown() const noexcept { return input_cursor_shown_; }
  // Counts every scroll of the text window on the text screen, so that a view can scroll the
  // terminal the same way before it compares cells.
  std::uint64_t scroll_count() const noexcept { return scroll_count_; }

 private:
  void store_cell(std::uint8_t byte);
  void write_cell(std::uint8_t byte);
  void line_end();
  void scroll_window();
  void tab();
  void toggle_graphics_cursor();

  graphics::PixelScreen& pixels_;
  platform::ConsoleDevice& device_;
  std::array<Row, kRows> cells_{};
  Cursor cursor_;
  Colour colour_;
  Mode mode_ = Mode::kText;
  std::uint8_t graphics_colour_ = 15;
  bool input_cursor_shown_ = false;
  std::uint64_t scroll_count_ = 0;
};

}  // namespace console
