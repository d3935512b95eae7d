// The 16 colours of the PC palette as RGB, and their SGR numbers, for the graphics views.
#pragma once

#include <array>
#include <cstdint>

namespace terminal {

struct Rgb {
  std::uint8_t r, g, b;
};

// Colour numbers 0-15: black, blue, green, cyan, red, magenta, brown, light grey, then the
// bright eight (dark grey .. white).
inline constexpr std::array<Rgb, 16> kPcPalette = {{{0, 0, 0},
                                                    {0, 0, 170},
                                                    {0, 170, 0},
                                                    {0, 170, 170},
                                                    {170, 0, 0},
                                                    {170, 0, 170},
                                                    {170, 85, 0},
                                                    {170, 170, 170},
                                                    {85, 85, 85},
                                                    {85, 85, 255},
                                                    {85, 255, 85},
                                                    {85, 255, 255},
                                                    {255, 85, 85},
                                                    {255, 85, 255},
                                                    {255, 255, 85},
                                                    {255, 255, 255}}};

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

}  // namespace terminal
