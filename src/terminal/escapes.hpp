// The one vocabulary of what is sent to a terminal: control-byte names, escape sequences, SGR
// colours, cursor moves and UTF-8, shared by the console device, the text renderer and the views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cp866.hpp"

namespace terminal::escapes {

// Control bytes by name; those the lower layers name too are theirs (code page 866 text).
using core::kBell;
using core::kCr;
using core::kEsc;
using core::kLf;
inline constexpr char kBackspace = 0x08;
inline constexpr char kCancel = 0x18;
inline constexpr char kSubstitute = 0x1A;
inline constexpr char kDelete = 0x7F;

inline constexpr std::string_view kCsi = "\x1b[";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kResetColours = "\x1b[0m";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kEraseLine = "\x1b[2K";
// DECSTBM: the text screen's scroll region (rows 1 to 24, above the 25th line), and the reset to
// the whole screen, which also homes the cursor.
inline constexpr std::string_view kTextScrollRegion = "\x1b[1;24r";
inline constexpr std::string_view kResetScrollRegion = "\x1b[r";
// DECSC / DECRC: the cursor saved and put back.
inline constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
inline constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";

// The start-up queries: the cursor position (CPR), the text area's cell size in pixels, the
// largest sixel image (XTSMGRAPHICS, sixel geometry, read), a one-pixel kitty query image (a
// terminal that speaks the protocol answers OK or with an error) and the primary device attributes,
// which every terminal answers and so come last.
inline constexpr std::string_view kCursorPositionQuery = "\x1b[6n";
inline constexpr std::string_view kCellSizeQuery = "\x1b[16t";
inline constexpr std::string_view kSixelGeometryQuery = "\x1b[?2;1;0S";
inline constexpr std::string_view kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
inline constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";

inline void append_number(std::string& out, unsigned value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

inline void append_csi(std::string& out) {
  out.push_back(core::kEsc);
  out.push_back('[');
}

// CUP: cursor to `row`, `column` (both from 1).
inline void append_cursor_position(std::string& out, int row, int column) {
  append_csi(out);
  append_number(out, static_cast<unsigned>(row));
  out.push_back(';');
  append_number(out, static_cast<unsigned>(column));
  out.push_back('H');
}

// DECSET / DECRST of a private mode.
inline void append_private_mode(std::string& out, unsigned mode, bool set) {
  append_csi(out);
  out.push_back('?');
  append_number(out, mode);
  out.push_back(set ? 'h' : 'l');
}

// DCS and APC, the starts of a sixel image and of a kitty graphics command.
inline void append_dcs(std::string& out) {
  out.push_back(core::kEsc);
  out.push_back('P');
}
inline void append_apc(std::string& out) {
  out.push_back(core::kEsc);
  out.push_back('_');
}

// ST, the end of a DCS or APC string.
inline void append_string_terminator(std::string& out) {
  out.push_back(core::kEsc);
  out.push_back('\\');
}

// The ANSI colour index (0 black, 1 red, 2 green, 3 yellow, 4 blue, ...) of a PC colour's low
// three bits: the PC numbers blue as bit 0 and red as bit 2, ANSI the other way round.
constexpr int ansi_index(int pc_colour) noexcept {
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}

// SGR parameter for a PC colour as foreground (30-37, bright 90-97) or background (40-47, 100-107).
constexpr int sgr_foreground(int pc_colour) noexcept {
  return (pc_colour & 8 ? 90 : 30) + ansi_index(pc_colour);
}
constexpr int sgr_background(int pc_colour) noexcept {
  return (pc_colour & 8 ? 100 : 40) + ansi_index(pc_colour);
}

// One SGR sequence built from parameters added one by one; it sends nothing when none was added.
class Sgr {
 public:
  void add(int parameter) {
    if (!parameters_.empty()) parameters_.push_back(';');
    append_number(parameters_, static_cast<unsigned>(parameter));
  }
  bool empty() const noexcept { return parameters_.empty(); }
  void append_to(std::string& out) const {
    if (parameters_.empty()) return;
    append_csi(out);
    out += parameters_;
    out.push_back('m');
  }

 private:
  std::string parameters_;
};

// UTF-8 of a character; never called with a control character.
inline void append_utf8(std::string& out, char32_t c) {
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

}  // namespace terminal::escapes
