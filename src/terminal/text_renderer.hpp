// Shows the text screen model on the terminal: a shadow of what the terminal shows, diffed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.hpp"
#include "platform/terminal.hpp"
#include "terminal/charset.hpp"

namespace terminal {

// The notice shown instead of the screen on a terminal smaller than 80x25, as code page 866
// lines word-wrapped to `columns` (a number is never split) and at most `rows` of them.
std::vector<std::string> too_small_notice(platform::TerminalSize size);

class TextRenderer {
 public:
  static constexpr int kMinColumns = console::kColumns;
  static constexpr int kMinRows = console::kRows;

  TextRenderer(platform::Terminal& terminal, platform::TextEncoding& encoding);

  // Brings the terminal from what it shows to what the model holds, in one write.
  void flush(const console::Screen& screen);
  // The terminal lost what it showed (resize, continue after a stop, graphics shown over it):
  // the next flush clears it and draws every cell the program has written, or the notice again.
  void redraw_all() noexcept {
    full_redraw_ = true;
    too_small_shown_.reset();
  }

  const Charset& charset() const noexcept { return charset_; }
  // The too-small notice stands in for the screen.
  bool notice_shown() const noexcept { return too_small_shown_.has_value(); }

 private:
  void show_too_small(platform::TerminalSize size);
  void start_full_redraw(const console::Screen& screen);
  void scroll(const console::Screen& screen, int terminal_columns);
  void scroll_by_line_feeds(const console::Screen& screen, int lines, int terminal_columns);
  void set_scroll_pen(const console::Screen& screen);
  void clear_beyond_screen(int first_row, int terminal_columns);
  void shift_shadow(int lines);
  // Draws the model's `source_row` over the terminal's `row` (the same row but while scrolling).
  void draw_row(const console::Screen& screen, int source_row, int row, int terminal_columns);
  void draw_cell(int row, int column, const console::Cell& cell, int terminal_columns);
  bool cheap_to_rewrite(const console::Cell& cell) const;
  void move_to(int row, int column);
  void set_pen(const console::Colour& colour, bool blank);
  void place_cursor(const console::Screen& screen);

  platform::Terminal& terminal_;
  Charset charset_;
  std::string out_;  // the bytes of the flush being built

  // What the terminal shows, in the model's own cells: a row shown as the model has it is then
  // the same bytes, which one comparison finds.
  std::array<console::Row, console::kRows> shadow_{};
  std::optional<console::Colour> pen_;  // the colours in force; unknown until first set
  std::optional<console::Cursor> at_;   // where the terminal's cursor is, if known
  std::optional<bool> cursor_visible_;  // unknown until first set
  bool region_set_ = false;             // the scroll region rows 1-24 is in force
  bool full_redraw_ = false;            // the program starts over what the terminal has
  std::uint64_t scrolls_seen_ = 0;      // the model's scroll count at the last flush
  std::optional<platform::TerminalSize> too_small_shown_;  // the size the message was drawn for
};

}  // namespace terminal
