// The strict terminal model: CSI parsing, SGR, erase, scroll region and scrolls, UTF-8 text.
#include "support/strict_terminal.hpp"

#include <algorithm>
#include <utility>

namespace support {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kDelete = 0x7F;
constexpr int kMaxParameter = 10000;
constexpr std::size_t kMaxParameters = 8;
constexpr std::size_t kFault = std::string_view::npos;

// The ANSI colour order (red bit 0, blue bit 2) back to the PC's (blue bit 0, red bit 2).
int pc_of_ansi(int ansi) {
  return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
}

std::string at(std::string_view what, std::size_t i) {
  return std::string(what) + " at byte " + std::to_string(i);
}

}  // namespace

char32_t decode_utf8(std::string_view glyph) {
  const auto b = static_cast<unsigned char>(glyph[0]);
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) return (b & 0x1Fu) << 6 | (static_cast<unsigned char>(glyph[1]) & 0x3Fu);
  return (b & 0x0Fu) << 12 | (static_cast<unsigned char>(glyph[1]) & 0x3Fu) << 6 |
         (static_cast<unsigned char>(glyph[2]) & 0x3Fu);
}

StrictTerminal::StrictTerminal(int rows, int columns, Failure on_failure, Accepts accepts)
    : on_failure_(std::move(on_failure)), accepts_(accepts) {
  resize(rows, columns);
}

bool StrictTerminal::fail(const std::string& what) {
  failed_ = true;
  if (on_failure_) on_failure_(what);
  return false;
}

void StrictTerminal::resize(int rows, int columns) {
  if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns) {
    fail("a size beyond the model: " + std::to_string(columns) + "x" + std::to_string(rows));
    rows = std::clamp(rows, 1, kMaxRows);
    columns = std::clamp(columns, 1, kMaxColumns);
  }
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

bool StrictTerminal::feed(std::string_view out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == kEsc) {
      i = control(out, i);
    } else if (b == kCr || b == kLf) {
      if (!accepts_.line_controls) return fail(at("a raw line control", i));
      line_control(b);
      ++i;
    } else {
      i = character(out, i);
    }
    if (i == kFault) return false;
  }
  return true;
}

bool StrictTerminal::same_cells(const StrictTerminal& other) const {
  for (int r = 0; r < kMaxRows; ++r)
    for (int c = 0; c < kMaxColumns; ++c) {
      const Cell& a = cells_[r][c];
      const Cell& b = other.cells_[r][c];
      if (a.character != b.character || a.background != b.background) return false;
      if (a.character != U' ' && (a.foreground != b.foreground || a.blink != b.blink)) return false;
    }
  return true;
}

// CR goes to the first column; LF goes down a row and scrolls the region from its bottom row.
void StrictTerminal::line_control(unsigned char byte) {
  wrap_pending_ = false;
  if (byte == kCr) {
    column_ = 1;
  } else if (row_ == bottom_) {
    scroll_up();
  } else if (row_ < rows_) {
    ++row_;
  }
}

std::size_t StrictTerminal::control(std::string_view out, std::size_t i) {
  if (i + 1 >= out.size() || out[i + 1] != '[') {
    fail(at("an escape other than CSI", i));
    return kFault;
  }
  std::size_t j = i + 2;
  const bool is_private = j < out.size() && out[j] == '?';
  if (is_private) ++j;
  std::array<int, kMaxParameters> params{};
  std::size_t count = 0;
  bool digits = false;
  for (; j < out.size(); ++j) {
    const char c = out[j];
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      params[count - 1] = params[count - 1] * 10 + (c - '0');
      if (params[count - 1] > kMaxParameter) {
        fail(at("a parameter out of range", i));
        return kFault;
      }
      digits = true;
    } else if (c == ';') {
      if (count == 0) count = 1;
      if (++count > params.size()) {
        fail(at("too many parameters", i));
        return kFault;
      }
    } else {
      break;
    }
  }
  if (j >= out.size()) {
    fail(at("an unterminated CSI", i));
    return kFault;
  }
  const char final_byte = out[j];
  if (final_byte != 'm' && accepts_.csi_finals.find(final_byte) == std::string_view::npos) {
    fail(at(std::string("an unexpected CSI final ") + final_byte, i));
    return kFault;
  }
  const auto param = [&](std::size_t k, int otherwise) {
    return k < count && (digits || k > 0) && params[k] != 0 ? params[k] : otherwise;
  };
  const auto fault = [&](std::string_view what) {
    fail(at(std::string(what) + " (CSI " + final_byte + ")", i));
    return kFault;
  };
  if (is_private) {
    if (count != 1 || params[0] != 25 || (final_byte != 'h' && final_byte != 'l'))
      return fault("a private mode other than the cursor's");
    cursor_visible_ = final_byte == 'h';
  } else if (final_byte == 'H') {
    if (count > 2) return fault("too many parameters");
    row_ = param(0, 1);
    column_ = param(1, 1);
    if (row_ > rows_ || column_ > columns_) return fault("a position off the screen");
    wrap_pending_ = false;
  } else if (final_byte == 'C' || final_byte == 'D') {
    if (count > 1) return fault("too many parameters");
    const int n = param(0, 1);
    column_ = final_byte == 'C' ? column_ + n : column_ - n;
    // The sender knows where the cursor is: it never runs into a margin.
    if (column_ < 1 || column_ > columns_) return fault("a move past the margin");
    wrap_pending_ = false;
  } else if (final_byte == 'm') {
    if (count == 0) count = 1;  // ESC [ m is SGR 0
    for (std::size_t k = 0; k < count; ++k)
      if (!sgr(params[k])) return fault("an unexpected SGR " + std::to_string(params[k]));
  } else if (final_byte == 'J') {
    if (count != 1 || params[0] != 2) return fault("an erase other than the whole screen");
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < columns_; ++c) cells_[r][c] = blank();
  } else if (final_byte == 'K') {
    // The whole row (2), or from the cursor to the row's end (none, 0).
    const bool whole = count == 1 && params[0] == 2;
    if (!whole && !(count == 0 || (count == 1 && params[0] == 0)))
      return fault("an erase other than the whole line or to its end");
    for (int c = whole ? 0 : column_ - 1; c < columns_; ++c) cells_[row_ - 1][c] = blank();
  } else if (final_byte == 'r') {
    if (count != 0 && count != 2) return fault("a region not of two rows");
    top_ = param(0, 1);
    bottom_ = param(1, rows_);
    if (top_ >= bottom_ || bottom_ > rows_) return fault("a region off the screen");
    row_ = 1;  // setting the region homes the cursor
    column_ = 1;
    wrap_pending_ = false;
  } else if (final_byte == 'S') {
    if (count > 1) return fault("too many parameters");
    for (int n = param(0, 1); n > 0; --n) scroll_up();
  } else {
    return fault("a sequence outside the model");
  }
  return j + 1;
}

bool StrictTerminal::sgr(int p) {
  if (p == 0) {
    foreground_ = background_ = -1;
    blink_ = false;
  } else if (p >= 30 && p <= 37) {
    foreground_ = pc_of_ansi(p - 30);
  } else if (p >= 90 && p <= 97) {
    foreground_ = 8 + pc_of_ansi(p - 90);
  } else if (p >= 40 && p <= 47) {
    background_ = pc_of_ansi(p - 40);
  } else if (accepts_.bright_backgrounds && p >= 100 && p <= 107) {
    background_ = 8 + pc_of_ansi(p - 100);
  } else if (accepts_.blink && (p == 5 || p == 25)) {
    blink_ = p == 5;
  } else {
    return false;
  }
  return true;
}

void StrictTerminal::scroll_up() {
  for (int r = top_; r < bottom_; ++r) cells_[r - 1] = cells_[r];
  for (int c = 0; c < kMaxColumns; ++c) cells_[bottom_ - 1][c] = c < columns_ ? blank() : Cell{};
}

std::size_t StrictTerminal::character(std::string_view out, std::size_t i) {
  const auto b = static_cast<unsigned char>(out[i]);
  if (b < 0x20 || b == kDelete) {
    fail(at("a raw control byte " + std::to_string(b), i));
    return kFault;
  }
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
    fail(at("a UTF-8 lead byte of four bytes or a stray continuation", i));  // none is needed
    return kFault;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (i + k >= out.size() || (static_cast<unsigned char>(out[i + k]) & 0xC0) != 0x80) {
      fail(at("a broken UTF-8 sequence", i));
      return kFault;
    }
    c = c << 6 | (static_cast<unsigned char>(out[i + k]) & 0x3Fu);
  }
  if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800)) {
    fail(at("an overlong UTF-8 sequence", i));
    return kFault;
  }
  if ((c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) {
    fail(at("a C1 control or a surrogate", i));
    return kFault;
  }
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

}  // namespace support
