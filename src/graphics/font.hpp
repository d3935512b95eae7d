// The 8x16 font of the graphics screen: one byte per pixel row, the leftmost pixel in bit 7.
#pragma once

#include <array>
#include <cstdint>

namespace graphics {

using Glyph = std::array<std::uint8_t, 16>;

// The glyph of a code page 866 byte; every one of the 256 has its own.
const Glyph& glyph(std::uint8_t byte);

}  // namespace graphics
