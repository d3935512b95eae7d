// The text renderer: scrolls, cell diffs, colour deltas and cursor moves in one buffer per flush.
#include "terminal/text_renderer.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/cp866.hpp"
#include "terminal/escapes.hpp"

namespace terminal {

namespace {

using escapes::kCsi;
using escapes::kHideCursor;
using escapes::kResetColours;
using escapes::kShowCursor;

using escapes::kClearScreen;
using escapes::kTextScrollRegion;
constexpr char kCarriageReturn = escapes::kCr;
constexpr char kLineFeed = escapes::kLf;

int foreground_sgr(int pc_colour) {
  return escapes::sgr_foreground(pc_colour);
}
// The text screen's backgrounds are the eight dark colours: a bright number shows its dark one.
int background_sgr(int pc_colour) {
  return escapes::sgr_background(pc_colour & 7);
}

bool is_blank(std::uint8_t byte) {
  return byte == ' ' || byte == 0;
}
// Shown as a symbol whose width a terminal may judge differently; the cursor is placed anew
// after one.
bool is_symbol_of_control(std::uint8_t byte) {
  return byte < 32 || byte == 127;
}

void append_number(std::string& out, int value) {
  escapes::append_number(out, static_cast<unsigned>(value));
}

}  // namespace

std::vector<std::string> too_small_notice(platform::TerminalSize size) {
  static constexpr auto kNeeds = core::cp866("программе нужен терминал не меньше");
  static constexpr auto kThisOne = core::cp866("а этот");
  const auto dimensions = [](int columns, int rows) {
    return std::to_string(columns) + "x" + std::to_string(rows);
  };
  const std::string text = std::string(kNeeds.view()) + " " +
                           dimensions(TextRenderer::kMinColumns, TextRenderer::kMinRows) + ", " +
                           std::string(kThisOne.view()) + " " +
                           dimensions(size.columns, size.rows) + ".";
  // Greedy word wrap at blanks; a word wider than the terminal (only on a very narrow one) is cut.
  const auto width = static_cast<std::size_t>(std::max(size.columns, 1));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!lines.empty() && lines.back().size() + 1 + word.size() <= width)
      lines.back() += " " + word;
    else
      lines.push_back(word.substr(0, width));
  }
  if (size.rows >= 1 && lines.size() > static_cast<std::size_t>(size.rows))
    lines.resize(static_cast<std::size_t>(size.rows));
  return lines;
}

TextRenderer::TextRenderer(platform::Terminal& terminal, platform::TextEncoding& encoding)
    : terminal_(terminal), charset_(encoding) {}

void TextRenderer::flush(const console::Screen& screen) {
  out_.clear();
  const platform::TerminalSize size = terminal_.size();
  if (size.columns < kMinColumns || size.rows < kMinRows) {
    show_too_small(size);
    scrolls_seen_ = screen.scroll_count();
  } else {
    too_small_shown_.reset();
    if (full_redraw_) start_full_redraw(screen);
    scroll(screen, size.columns);
    for (int row = 1; row <= console::kRows; ++row) draw_row(screen, row, row, size.columns);
    place_cursor(screen);
  }
  if (!out_.empty()) terminal_.write(out_);
}

void TextRenderer::show_too_small(platform::TerminalSize size) {
  full_redraw_ = true;  // whatever is drawn now is gone once the terminal is big enough
  if (too_small_shown_ && too_small_shown_->columns == size.columns &&
      too_small_shown_->rows == size.rows)
    return;
  too_small_shown_ = size;
  out_ += kResetColours;
  out_ += kClearScreen;
  int row = 1;
  for (const std::string& line : too_small_notice(size)) {
    escapes::append_cursor_position(out_, row++, 1);
    for (const char byte : line) out_ += charset_.glyph(static_cast<std::uint8_t>(byte));
  }
  out_ += kHideCursor;
}

void TextRenderer::start_full_redraw(const console::Screen& screen) {
  full_redraw_ = false;
  out_ += kResetColours;
  out_ += kClearScreen;
  pen_.reset();  // the terminal's own default colours are none of ours
  at_.reset();
  cursor_visible_.reset();
  region_set_ = false;  // a resize may have reset it
  for (auto& row : shadow_) row.fill(console::Cell{});
  scrolls_seen_ = screen.scroll_count();
}

// The model's scrolls since the last flush are sent as scrolls of the terminal's rows 1-24, so
// that what the terminal showed before the program moves with the program's own text.
void TextRenderer::scroll(const console::Screen& screen, int terminal_columns) {
  const std::uint64_t count = screen.scroll_count();
  const std::uint64_t scrolled = count - scrolls_seen_;
  scrolls_seen_ = count;
  if (scrolled == 0) return;
  const int lines = static_cast<int>(std::min<std::uint64_t>(scrolled, console::kWindowRows));
  if (region_set_ && at_ && at_->row == console::kWindowRows) {
    scroll_by_line_feeds(screen, lines, terminal_columns);
    return;
  }
  if (!region_set_) {
    out_ += kTextScrollRegion;
    region_set_ = true;
    at_ = console::Cursor{1, 1};  // setting the region homes the cursor
  }
  set_scroll_pen(screen);
  out_ += kCsi;
  if (lines > 1) append_number(out_, lines);
  out_ += 'S';
  shift_shadow(lines);
  clear_beyond_screen(console::kWindowRows - lines + 1, terminal_columns);
}

// With the cursor on the region's bottom row a line feed scrolls the region: each row that comes
// up from the bottom is written there first, then fed up. The terminal ends as after a scroll
// and the rows' drawing, for fewer bytes than the scroll and two cursor moves (a time line costs
// its text and CR LF).
void TextRenderer::scroll_by_line_feeds(const console::Screen& screen, int lines,
                                        int terminal_columns) {
  for (int k = 0; k < lines; ++k) {
    const int source_row = console::kWindowRows - lines + k;
    if (source_row >= 1) draw_row(screen, source_row, console::kWindowRows, terminal_columns);
    if (!at_ || at_->row != console::kWindowRows) {
      // After the last column, or a symbol of doubtful width, the row itself is in doubt.
      move_to(console::kWindowRows, 1);
    } else if (at_->column != 1 && !terminal_.line_feed_returns()) {
      out_ += kCarriageReturn;
    }
    set_scroll_pen(screen);
    out_ += kLineFeed;
    at_ = console::Cursor{console::kWindowRows, 1};
    shift_shadow(1);
    clear_beyond_screen(console::kWindowRows, terminal_columns);
  }
}

// A scroll fills its new rows with the background in force across the terminal's whole width.
// Beyond the screen's 80 columns, which the program never draws, they are erased to the
// terminal's own background again, as a scroll of the shell's text would leave them.
void TextRenderer::clear_beyond_screen(int first_row, int terminal_columns) {
  if (terminal_columns <= console::kColumns) return;
  out_ += kResetColours;
  pen_.reset();
  for (int row = first_row; row <= console::kWindowRows; ++row) {
    move_to(row, console::kColumns + 1);
    out_ += kCsi;
    out_ += 'K';  // to the end of the row
  }
}

// New rows take the background in force, which should be the model's.
void TextRenderer::set_scroll_pen(const console::Screen& screen) {
  console::Colour colour = screen.colour();
  if (pen_) colour = console::Colour{pen_->foreground, colour.background, pen_->blink};
  set_pen(colour, true);
}

void TextRenderer::shift_shadow(int lines) {
  std::move(shadow_.begin() + lines, shadow_.begin() + console::kWindowRows, shadow_.begin());
  // Without background colour erase the new rows show the terminal's default background: they
  // count as unknown, so the model's blanks are written over them.
  const console::Cell fresh =
      terminal_.erases_in_background_colour() ? console::Cell{' ', *pen_, true} : console::Cell{};
  for (int row = console::kWindowRows - lines; row < console::kWindowRows; ++row)
    shadow_[row].fill(fresh);
}

void TextRenderer::draw_row(const console::Screen& screen, int source_row, int row,
                            int terminal_columns) {
  auto& shadow_row = shadow_[row - 1];
  // A tick changes one row or two of the 25: the others are found unchanged at once.
  static_assert(std::has_unique_object_representations_v<console::Cell>);
  if (std::memcmp(shadow_row.data(), screen.row(source_row).data(), sizeof shadow_row) == 0) return;
  for (int column = 1; column <= console::kColumns; ++column) {
    const console::Cell& cell = screen.cell(source_row, column);
    if (!cell.known) continue;  // never drawn: the terminal keeps what it had there
    const console::Cell& shown = shadow_row[column - 1];
    // Blanks look alike whenever their backgrounds do.
    const bool same = shown.known && ((shown.byte == cell.byte && shown.colour == cell.colour) ||
                                      (is_blank(shown.byte) && is_blank(cell.byte) &&
                                       shown.colour.background == cell.colour.background));
    if (same) continue;
    // A short run of unchanged cells before this one costs less to write again than to skip.
    if (at_ && at_->row == row && at_->column < column && column - at_->column <= 3) {
      bool cheap = true;
      for (int c = at_->column; c < column && cheap; ++c)
        cheap = shadow_row[c - 1].known && cheap_to_rewrite(screen.cell(source_row, c));
      if (cheap)
        for (int c = at_->column; c < column; ++c)
          draw_cell(row, c, screen.cell(source_row, c), terminal_columns);
    }
    draw_cell(row, column, cell, terminal_columns);
  }
}

bool TextRenderer::cheap_to_rewrite(const console::Cell& cell) const {
  if (!cell.known || !pen_) return false;
  if (is_blank(cell.byte)) return pen_->background == cell.colour.background;
  return *pen_ == cell.colour && charset_.glyph(cell.byte).size() == 1;
}

void TextRenderer::draw_cell(int row, int column, const console::Cell& cell, int terminal_columns) {
  move_to(row, column);
  set_pen(cell.colour, is_blank(cell.byte));
  out_ += charset_.glyph(cell.byte);
  shadow_[row - 1][column - 1] = console::Cell{cell.byte, cell.colour, true};
  // In the last column the terminal waits to wrap; after a symbol its width is in doubt.
  if (column >= terminal_columns || is_symbol_of_control(cell.byte)) {
    at_.reset();
  } else {
    at_ = console::Cursor{row, column + 1};
  }
}

void TextRenderer::move_to(int row, int column) {
  if (at_ && at_->row == row && at_->column == column) return;
  // To the start of the next row, above the region's bottom (so that nothing scrolls): CR LF.
  if (at_ && row == at_->row + 1 && column == 1 && at_->row < console::kWindowRows) {
    if (at_->column != 1 && !terminal_.line_feed_returns()) out_ += kCarriageReturn;
    out_ += kLineFeed;
    at_ = console::Cursor{row, column};
    return;
  }
  out_ += kCsi;
  if (at_ && at_->row == row) {  // along the row: shorter than a full position
    const int distance = column > at_->column ? column - at_->column : at_->column - column;
    if (distance > 1) append_number(out_, distance);
    out_ += column > at_->column ? 'C' : 'D';
  } else {
    if (row > 1 || column > 1) append_number(out_, row);
    if (column > 1) {
      out_ += ';';
      append_number(out_, column);
    }
    out_ += 'H';
  }
  at_ = console::Cursor{row, column};
}

// Sends only what differs from the colours in force; a blank needs only its background.
void TextRenderer::set_pen(const console::Colour& colour, bool blank) {
  escapes::Sgr sgr;
  if (!pen_) {
    sgr.add(0);
    sgr.add(foreground_sgr(colour.foreground));
    sgr.add(background_sgr(colour.background));
    if (colour.blink) sgr.add(5);
    sgr.append_to(out_);
    pen_ = colour;
    return;
  }
  if (!blank && pen_->foreground != colour.foreground) sgr.add(foreground_sgr(colour.foreground));
  if (pen_->background != colour.background) sgr.add(background_sgr(colour.background));
  if (!blank && pen_->blink != colour.blink) sgr.add(colour.blink ? 5 : 25);
  if (sgr.empty()) return;
  sgr.append_to(out_);
  pen_->background = colour.background;
  if (!blank) *pen_ = colour;
}

// The terminal's cursor waits at the program's cursor, shown only while a line is typed; kept
// there when hidden as well, so that an exit by signal leaves the shell where the program was.
void TextRenderer::place_cursor(const console::Screen& screen) {
  const console::Cursor cursor = screen.cursor();
  move_to(cursor.row, cursor.column);
  const bool visible = screen.input_cursor_shown();
  if (cursor_visible_ != visible) out_ += visible ? kShowCursor : kHideCursor;
  cursor_visible_ = visible;
}

}  // namespace terminal
