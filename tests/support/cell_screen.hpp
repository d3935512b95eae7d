// What a terminal shows after the character-cell view's bytes, and the pixels its cells stand
// for: the harness of the cell view's tests.
#pragma once

#include <vector>

#include "support/strict_terminal.hpp"

namespace support {

// 25 rows of characters and PC colours. It takes CUP, SGR (bright backgrounds too), EL, the
// cursor mode and UTF-8 text; anything else, and any raw control byte, fails the test.
class CellTerminal : public StrictTerminal {
 public:
  CellTerminal();
};

// Whether `character` is a space or one of the block elements the cell view sends.
bool is_block(char32_t character);
// Whether the pixel at (x, y) of an 8x16 cell is painted in the foreground colour by `block`
// (a space or a block element): the inverse of the view's choice of block, for checking it.
bool block_covers(char32_t block, int x, int y);

// The pixels that the terminal's characters stand for: blocks by their shape, text by the glyph
// of its code page 866 byte. Only the band of text rows (pixel rows 0-399), 640 to a row.
std::vector<int> pixels_of(const CellTerminal& terminal);

}  // namespace support
