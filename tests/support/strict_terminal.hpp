// A strict terminal model for the tests and the fuzz targets: it takes only the sequences a
// stream may hold, reports anything else, and shows the cells, colours and cursor they leave.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace support {

// The Unicode character of one UTF-8 glyph of up to three bytes (a well-formed one).
char32_t decode_utf8(std::string_view glyph);

class StrictTerminal {
 public:
  static constexpr int kMaxRows = 40;
  static constexpr int kMaxColumns = 120;
  static constexpr char32_t kUnknown = 0xFFFF;  // a cell no one wrote since it was cleared

  struct Cell {
    char32_t character = kUnknown;
    int foreground = -1;  // the PC colour (0-15) of the SGR in force; -1 the terminal's default
    int background = -1;
    bool blink = false;
  };

  // What a stream may send besides UTF-8 text and SGR colours (30-37, 90-97, 40-47, 0), which
  // every stream may. Each user names what its sender needs, so that anything more is a fault.
  struct Accepts {
    // CSI finals: H (CUP), C and D (cursor right, left), J (2J only), K (2K, or to the row's
    // end), r (scroll region), S (scroll up), h and l (private mode 25 only).
    std::string_view csi_finals = "HCDJKrShl";
    bool bright_backgrounds = false;  // SGR 100-107
    bool blink = false;               // SGR 5 and 25
    bool line_controls = false;       // CR and LF
  };

  // Told what is wrong, at the first fault of a feed; the rest of that feed is not taken.
  using Failure = std::function<void(const std::string& what)>;

  StrictTerminal(int rows, int columns, Failure on_failure, Accepts accepts);

  // A new window size: cells outside it are gone, new ones unknown, the region the whole screen.
  void resize(int rows, int columns);
  // Takes a stream's bytes; false at a fault (reported to the failure callback).
  bool feed(std::string_view out);

  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool failed() const { return failed_; }

  // Cell for cell the same characters and backgrounds, and foregrounds where a character other
  // than a blank shows it (a blank shows only its background).
  bool same_cells(const StrictTerminal& other) const;

 private:
  bool fail(const std::string& what);
  void line_control(unsigned char byte);
  // Each gives the index after what it took, or npos at a fault.
  std::size_t control(std::string_view out, std::size_t i);
  bool sgr(int parameter);
  void scroll_up();
  std::size_t character(std::string_view out, std::size_t i);
  Cell blank() const { return Cell{U' ', -1, background_, false}; }

  Failure on_failure_;
  Accepts accepts_;
  bool failed_ = false;
  std::array<std::array<Cell, kMaxColumns>, kMaxRows> cells_{};
  int rows_ = 25;
  int columns_ = 80;
  int top_ = 1;
  int bottom_ = 25;
  int row_ = 1;
  int column_ = 1;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  int foreground_ = -1;
  int background_ = -1;
  bool blink_ = false;
};

}  // namespace support
