// A terminal for the fuzz targets that takes only what the text renderer may send: CSI cursor
// moves, colours, erase, scroll region, scroll and cursor mode, CR and LF, and UTF-8 text without
// any other control character. Anything else traps; what it shows can be compared with the screen model.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzzcheck {

[[noreturn]] inline void fail() {
  __builtin_trap();
}
inline void check(bool condition) {
  if (!condition) fail();
}

class Terminal {
 public:
  static constexpr int kMaxRows = 40;
  static constexpr int kMaxColumns = 120;
  static constexpr char32_t kUnknown = 0xFFFF;  // a cell no one wrote since it was cleared

  struct Cell {
    char32_t character = kUnknown;
    int foreground = -1;  // SGR number, -1 the default
    int background = -1;
    bool blink = false;
  };

  Terminal(int rows, int columns) { resize(rows, columns); }

  // A new window size: cells outside it are gone, new ones unknown.
  void resize(int rows, int columns) {
    check(rows >= 1 && rows <= kMaxRows && columns >= 1 && columns <= kMaxColumns);
    for (int r = 0; r < kMaxRows; ++r)
      for (int c = 0; c < kMaxColumns; ++c)
        if (r >= rows || c >= columns) cells_[r][c] = Cell{};
    rows_ = rows;
    columns_ = columns;
    top_ = 1;
    bottom_ = rows;
    row_ = std::min(row_, rows);
    column_ = std::min(column_, columns);
    wrap_pending_ = false;
  }

  void feed(std::string_view out) {
    std::size_t i = 0;
    while (i < out.size()) {
      const auto b = static_cast<unsigned char>(out[i]);
      if (b == kEsc) {
        i = control(out, i);
      } else if (b == kCr || b == kLf) {
        line_control(b);
        ++i;
      } else {
        i = character(out, i);
      }
    }
  }

  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  static constexpr unsigned char kEsc = 0x1B;
  static constexpr unsigned char kCr = 0x0D;
  static constexpr unsigned char kLf = 0x0A;

  // CR goes to the first column; LF goes down a row and scrolls the region from its bottom row.
  void line_control(unsigned char b) {
    wrap_pending_ = false;
    if (b == kCr) {
      column_ = 1;
    } else if (row_ == bottom_) {
      scroll_up();
    } else if (row_ < rows_) {
      ++row_;
    }
  }

  std::size_t control(std::string_view out, std::size_t i) {
    check(i + 1 < out.size() && out[i + 1] == '[');
    std::size_t j = i + 2;
    const bool is_private = j < out.size() && out[j] == '?';
    if (is_private) ++j;
    std::array<int, 4> params{};
    std::size_t count = 0;
    bool digits = false;
    for (; j < out.size(); ++j) {
      const char c = out[j];
      if (c >= '0' && c <= '9') {
        if (count == 0) count = 1;
        params[count - 1] = params[count - 1] * 10 + (c - '0');
        check(params[count - 1] <= 10000);
        digits = true;
      } else if (c == ';') {
        if (count == 0) count = 1;
        check(++count <= params.size());
      } else {
        break;
      }
    }
    check(j < out.size());  // unterminated
    const char final_byte = out[j];
    auto param = [&](std::size_t k, int otherwise) {
      return k < count && (digits || k > 0) && params[k] != 0 ? params[k] : otherwise;
    };
    if (is_private) {
      check(count == 1 && params[0] == 25 && (final_byte == 'h' || final_byte == 'l'));
      cursor_visible_ = final_byte == 'h';
    } else if (final_byte == 'H') {
      check(count <= 2);
      row_ = param(0, 1);
      column_ = param(1, 1);
      check(row_ <= rows_ && column_ <= columns_);
      wrap_pending_ = false;
    } else if (final_byte == 'C' || final_byte == 'D') {
      check(count <= 1);
      const int n = param(0, 1);
      column_ = final_byte == 'C' ? column_ + n : column_ - n;
      check(column_ >= 1 && column_ <= columns_);  // the renderer knows where it is
      wrap_pending_ = false;
    } else if (final_byte == 'm') {
      if (count == 0) count = 1;  // ESC [ m is SGR 0
      for (std::size_t k = 0; k < count; ++k) sgr(params[k]);
    } else if (final_byte == 'J') {
      check(count == 1 && params[0] == 2);
      for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) cells_[r][c] = Cell{U' ', -1, background_, false};
    } else if (final_byte == 'r') {
      check(count == 0 || count == 2);
      top_ = param(0, 1);
      bottom_ = param(1, rows_);
      check(top_ < bottom_ && bottom_ <= rows_);
      row_ = 1;  // setting the region homes the cursor
      column_ = 1;
      wrap_pending_ = false;
    } else if (final_byte == 'S') {
      check(count <= 1);
      for (int n = param(0, 1); n > 0; --n) scroll_up();
    } else {
      fail();
    }
    return j + 1;
  }

  void sgr(int p) {
    if (p == 0) {
      foreground_ = background_ = -1;
      blink_ = false;
    } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
      foreground_ = p;
    } else if (p >= 40 && p <= 47) {
      background_ = p;
    } else if (p == 5 || p == 25) {
      blink_ = p == 5;
    } else {
      fail();
    }
  }

  void scroll_up() {
    for (int r = top_; r < bottom_; ++r) cells_[r - 1] = cells_[r];
    for (int c = 0; c < kMaxColumns; ++c)
      cells_[bottom_ - 1][c] = c < columns_ ? Cell{U' ', -1, background_, false} : Cell{};
  }

  std::size_t character(std::string_view out, std::size_t i) {
    const auto b = static_cast<unsigned char>(out[i]);
    check(b >= 0x20 && b != 0x7F);  // no other control byte
    char32_t c = 0;
    std::size_t extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1Fu;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0Fu;
      extra = 2;
    } else {
      fail();  // code page 866 needs no character beyond three bytes
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      check(i + k < out.size());
      const auto next = static_cast<unsigned char>(out[i + k]);
      check((next & 0xC0) == 0x80);
      c = c << 6 | (next & 0x3Fu);
    }
    check(!(extra == 1 && c < 0x80) && !(extra == 2 && c < 0x800));  // overlong
    check(!(c >= 0x80 && c < 0xA0));                                 // a C1 control
    check(!(c >= 0xD800 && c <= 0xDFFF));
    if (wrap_pending_) {
      column_ = 1;
      if (row_ == bottom_) {
        scroll_up();
      } else if (row_ < rows_) {
        ++row_;
      }
      wrap_pending_ = false;
    }
    cells_[row_ - 1][column_ - 1] = Cell{c, foreground_, background_, blink_};
    if (column_ < columns_) {
      ++column_;
    } else {
      wrap_pending_ = true;
    }
    return i + 1 + extra;
  }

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

// The Unicode character of one UTF-8 glyph of up to three bytes (the renderer's table).
inline char32_t decode(std::string_view glyph) {
  const auto b = static_cast<unsigned char>(glyph[0]);
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) return (b & 0x1Fu) << 6 | (static_cast<unsigned char>(glyph[1]) & 0x3Fu);
  return (b & 0x0Fu) << 12 | (static_cast<unsigned char>(glyph[1]) & 0x3Fu) << 6 |
         (static_cast<unsigned char>(glyph[2]) & 0x3Fu);
}

}  // namespace fuzzcheck
