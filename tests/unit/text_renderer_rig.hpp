// What the text renderer's tests share: a libvterm terminal that shows what a user would see,
// the screen model and a rig that flushes it through a fake terminal, and the checks of the result.
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/cp866.hpp"
#include "fakes/fake_console_device.hpp"
#include "fakes/fake_encoding.hpp"
#include "fakes/fake_terminal.hpp"
#include "graphics/pixel_screen.hpp"
#include "terminal/text_renderer.hpp"

namespace renderer_test {

using console::kColumns;
using console::kRows;

// A terminal emulator that takes our bytes and shows what a user would see.
class Emulator {
 public:
  Emulator(int rows = kRows, int columns = kColumns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Emulator*>(user)->cursor_visible_ = value->boolean != 0;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }

  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  char32_t character(int row, int column) const {
    const uint32_t c = cell(row, column).chars[0];
    return c == 0 ? U' ' : static_cast<char32_t>(c);
  }
  console::Cursor cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
};

// The palette index a terminal shows for a PC colour number.
inline int ansi_index(int pc_colour) {
  constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (pc_colour & 8) + kOrder[pc_colour & 7];
}

struct Model {
  fakes::FakeConsoleDevice device;
  graphics::PixelScreen pixels;
  console::Screen screen{pixels, device};
};

struct Rig : Model {
  fakes::FakeTerminal terminal;
  fakes::FakeEncoding encoding;
  terminal::TextRenderer renderer{terminal, encoding};
  Emulator emulator;

  // One flush; its bytes go to the emulator. Gives them.
  std::string flush() {
    terminal.clear_output();
    renderer.flush(screen);
    EXPECT_LE(terminal.writes().size(), 1u) << "one write per flush";
    emulator.feed(terminal.output());
    return terminal.output();
  }
};

// Every cell the program wrote shows its character and colours; every other cell shows what
// `unknown(row, column)` says the terminal had there.
inline void expect_shows_model(const Emulator& emulator, const console::Screen& screen,
                               const std::function<char32_t(int, int)>& unknown) {
  int mismatches = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns && mismatches < 5; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
      const console::Cell& cell = screen.cell(row, column);
      const VTermScreenCell shown = emulator.cell(row, column);
      const char32_t expected =
          cell.known ? core::kCp866ToUnicode[cell.byte] : unknown(row, column);
      const char32_t got = emulator.character(row, column);
      if (got != expected) {
        ADD_FAILURE() << "shows U+" << std::hex << static_cast<uint32_t>(got) << ", wants U+"
                      << static_cast<uint32_t>(expected);
        ++mismatches;
        continue;
      }
      if (!cell.known) continue;
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown.bg));
      EXPECT_EQ(shown.bg.indexed.idx, ansi_index(cell.colour.background));
      if (cell.byte != ' ') {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown.fg));
        EXPECT_EQ(shown.fg.indexed.idx, ansi_index(cell.colour.foreground));
        EXPECT_EQ(shown.attrs.blink != 0, cell.colour.blink);
      }
    }
  }
}

// Outside escape sequences, no control byte and no DEL: only ESC-introduced sequences.
inline void expect_no_raw_controls(std::string_view out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      if (out[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) {
          const auto p = static_cast<unsigned char>(out[j]);
          ASSERT_TRUE(p >= 0x20 && p < 0x40) << "byte " << int(p) << " inside a sequence";
          ++j;
        }
        ASSERT_LT(j, out.size()) << "unfinished sequence";
        i = j;
      } else {
        ASSERT_TRUE(out[i + 1] == '7' || out[i + 1] == '8') << "ESC " << out[i + 1];
        ++i;
      }
      continue;
    }
    // A line feed scrolls the region from its bottom row, after a carriage return or alone.
    if (b == '\n') continue;
    if (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "raw byte " << int(b) << " at " << i;
  }
}

inline std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A terminal without background colour erase (GNU screen): a scroll's new row takes the
// terminal's default background, whatever background is in force. libvterm always erases in the
// background in force, so each scroll is fed to it with the default background, and the pen
// saved and restored around it.
inline std::string without_back_colour_erase(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t end = i;
    if (bytes.compare(i, 2, "\x1b[") == 0) {
      end = i + 2;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      if (end < bytes.size() && bytes[end] == 'S') {
        out +=
            "\x1b"
            "7\x1b[49m" +
            bytes.substr(i, end + 1 - i) +
            "\x1b"
            "8";
        i = end + 1;
        continue;
      }
    }
    out += bytes[i++];
  }
  return out;
}

}  // namespace renderer_test
