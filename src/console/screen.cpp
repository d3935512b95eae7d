// The screen model: character output, line end, scrolling, the line-fit rule and their errors.
#include "console/screen.hpp"

#include <algorithm>

#include "core/cp866.hpp"
#include "core/number_text.hpp"
#include "core/real.hpp"
#include "core/run_time_error.hpp"
#include "graphics/pixel_screen.hpp"
#include "platform/console_device.hpp"

namespace console {

namespace {
constexpr std::uint8_t kCursorHome = 11;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCursorRight = 28;
constexpr std::uint8_t kCursorLeft = 29;
constexpr std::uint8_t kCursorUp = 30;
constexpr std::uint8_t kCursorDown = 31;
}  // namespace

Screen::Screen(graphics::PixelScreen& pixels, platform::ConsoleDevice& device)
    : pixels_(pixels), device_(device) {}

void Screen::start_at(Cursor cursor) {
  cursor_.row = std::clamp(cursor.row, 1, kRows);
  cursor_.column = std::clamp(cursor.column, 1, kColumns);
}

void Screen::fit_item(std::size_t length) {
  if (static_cast<std::size_t>(cursor_.column - 1) + length > kColumns) line_end();
}

void Screen::print_text(std::string_view bytes) {
  fit_item(bytes.size());
  put_bytes(bytes);
}

void Screen::put_bytes(std::string_view bytes) {
  for (const char byte : bytes) put_byte(static_cast<std::uint8_t>(byte));
}

void Screen::end_line() {
  toggle_graphics_cursor();
  line_end();
  toggle_graphics_cursor();
}

void Screen::present() {
  device_.present();
}

void Screen::locate(std::optional<double> row, std::optional<double> column, core::Site site) {
  int new_row = cursor_.row;
  int new_column = cursor_.column;
  if (row) {
    new_row = core::to_whole(*row, 16, site);
    if (new_row < 1 || new_row > kRows)
      core::raise_error(core::error_number::kIllegalFunctionCall, site);
  }
  if (column) {
    new_column = core::to_whole(*column, 16, site);
    if (new_column < 1 || new_column > kColumns)
      core::raise_error(core::error_number::kIllegalFunctionCall, site);
  }
  toggle_graphics_cursor();
  cursor_ = {new_row, new_column};
  toggle_graphics_cursor();
}

void Screen::set_color(double foreground, core::Site site) {
  const int number = core::to_whole(foreground, 16, site);
  if (mode_ == Mode::kGraphics) {
    graphics_colour_ = static_cast<std::uint8_t>(number & 15);
    return;
  }
  if (number < 0 || number > 31) core::raise_error(core::error_number::kIllegalFunctionCall, site);
  colour_.foreground = static_cast<std::uint8_t>(number & 15);
  colour_.blink = number >= 16;
}

void Screen::clear_screen() {
  if (mode_ == Mode::kGraphics) {
    pixels_.clear();
  } else {
    for (auto& row : cells_) row.fill(Cell{' ', colour_, true});
  }
  cursor_ = {1, 1};
  toggle_graphics_cursor();
}

void Screen::put_byte(std::uint8_t byte) {
  toggle_graphics_cursor();
  switch (byte) {
    case core::kBell:
      device_.beep();
      break;
    case core::kTab:
      tab();
      break;
    case core::kLf:
    case core::kCr:
      line_end();
      break;
    case kCursorHome:
      cursor_ = {1, 1};
      break;
    case kFormFeed:
      clear_screen();  // it draws the input cursor again itself
      return;
    case kCursorRight:
      if (cursor_.column < kColumns) {
        ++cursor_.column;
      } else if (cursor_.row < kWindowRows) {
        cursor_ = {cursor_.row + 1, 1};
      }
      break;
    case kCursorLeft:
      if (cursor_.column > 1) {
        --cursor_.column;
      } else if (cursor_.row > 1) {
        cursor_ = {cursor_.row - 1, kColumns};
      }
      break;
    case kCursorUp:
      if (cursor_.row > 1) --cursor_.row;
      break;
    case kCursorDown:
      if (cursor_.row < kWindowRows) ++cursor_.row;
      break;
    default:
      write_cell(byte);
      break;
  }
  toggle_graphics_cursor();
}

void Screen::store_cell(std::uint8_t byte) {
  if (mode_ == Mode::kGraphics) {
    pixels_.paint_character(cursor_.row, cursor_.column, byte, graphics_colour_);
  } else {
    cells_[cursor_.row - 1][cursor_.column - 1] = Cell{byte, colour_, true};
  }
}

void Screen::write_cell(std::uint8_t byte) {
  store_cell(byte);
  if (++cursor_.column > kColumns) line_end();
}

void Screen::tab() {
  do {
    write_cell(' ');
  } while ((cursor_.column - 1) % 8 != 0);
}

void Screen::line_end() {
  cursor_.column = 1;
  if (cursor_.row < kWindowRows) {
    ++cursor_.row;
    return;
  }
  cursor_.row = kWindowRows;  // from row 25 the cursor comes back into the window
  scroll_window();
}

void Screen::scroll_window() {
  if (mode_ == Mode::kGraphics) {
    pixels_.scroll_text_band();
    return;
  }
  std::move(cells_.begin() + 1, cells_.begin() + kWindowRows, cells_.begin());
  cells_[kWindowRows - 1].fill(Cell{' ', colour_, true});
  ++scroll_count_;
}

void Screen::cursor_back() {
  toggle_graphics_cursor();
  if (cursor_.column > 1) {
    --cursor_.column;
  } else if (cursor_.row > 1) {
    cursor_ = {cursor_.row - 1, kColumns};
  }
  toggle_graphics_cursor();
}

void Screen::erase_cell() {
  toggle_graphics_cursor();
  store_cell(' ');
  toggle_graphics_cursor();
}

void Screen::print_number(double value, core::Site site) {
  const std::optional<std::string> text = core::format_number(value);
  if (!text) core::raise_error(core::error_number::kOverflow, site);
  print_text(*text);
}

void Screen::enter_graphics_mode() {
  toggle_graphics_cursor();
  mode_ = Mode::kGraphics;
  cursor_ = {1, 1};
  graphics_colour_ = 15;
  colour_ = Colour{};
  toggle_graphics_cursor();
}

void Screen::leave_graphics_mode() {
  if (mode_ != Mode::kGraphics) return;
  toggle_graphics_cursor();
  input_cursor_shown_ = false;
  mode_ = Mode::kText;
  clear_screen();
}

void Screen::show_input_cursor(bool shown) {
  if (shown == input_cursor_shown_) return;
  toggle_graphics_cursor();
  input_cursor_shown_ = shown;
  toggle_graphics_cursor();
}

void Screen::set_report_colour() {
  if (mode_ == Mode::kGraphics) {
    graphics_colour_ = 15;
  } else {
    colour_.foreground = 7;
    colour_.background = 0;
    colour_.blink = false;
  }
}

// On the graphics screen the input cursor is the inverted cell at the typing position: taken off
// before anything changes and put back afterwards, so no operation sees it in the pixels.
void Screen::toggle_graphics_cursor() {
  if (mode_ == Mode::kGraphics && input_cursor_shown_)
    pixels_.invert_cell(cursor_.row, cursor_.column);
}

}  // namespace console
